/*
 * Runs one blocking libcurl transfer and hands the body to the caller's sink piece by piece.
 * fetch() sets up the handle and a Transfer on its stack, which both callbacks receive as their
 * user pointer. The callbacks end the transfer by their return value and record the reason in the
 * Transfer, since libcurl's own code would not tell a cancellation from a refusal by the sink.
 * After the transfer, fetch() turns that record into its answer.
 */
#include "updater/fetch.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "updater_config.hpp"

namespace brackmoor::updater {
namespace {

struct Transfer {
  CURL* curl;
  const FetchOptions& options;
  const FetchSink& sink;
  bool started = false;
  bool cancelled = false;
  std::optional<failure> refused;  // by the sink

  // Announces the length at most once, however many chunks follow. libcurl reports -1 for an
  // unknown length, which becomes nullopt, while a known length of 0 is passed on as 0.
  outcome<void> start() {
    if (started) return {};
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return sink.started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
};

// libcurl passes 1 as the element size, so the third parameter alone is the number of bytes. It
// may call this many times for one body.
std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options.cancel.stop_requested()) {
    t.cancelled = true;
    return 0;  // any short count ends the transfer
  }
  auto taken = t.start();
  // The sink gets a chunk only if started() succeeded; a failure of either one is kept for fetch()
  // to return.
  if (taken) taken = t.sink.chunk({reinterpret_cast<const std::uint8_t*>(data), size});
  if (!taken) {
    t.refused = std::move(taken).take_failure();
    return 0;
  }
  return size;
}

// libcurl calls this also while no data arrives, so a stalled transfer can be cancelled without
// waiting for the next chunk. A nonzero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.options.cancel.stop_requested()) return 0;
  t.cancelled = true;
  return 1;
}

}  // namespace

outcome<void> fetch(const std::string& url, const FetchOptions& options, const FetchSink& sink) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return fail("cannot start a download");
  CURL* curl = handle.get();
  Transfer transfer{curl, options, sink};
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = fmt::format("Brackmoor/{}", config::kVersion);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Updates travel over verified TLS only, also after a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // A status of 400 or above fails the transfer, so the server's error page does not reach the
  // sink as if it were the update.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this line on_progress would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(curl);
  // Checked before rc, because a stop by a callback also makes rc an error, whose text would hide
  // the real reason.
  if (transfer.cancelled) return fail("download cancelled");
  if (transfer.refused) return std::move(*transfer.refused);
  if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  // An empty body causes no write call, so the sink is told of the start here; after a body with
  // data this does nothing.
  return transfer.start();
}

}  // namespace brackmoor::updater
