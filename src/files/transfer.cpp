/*
 * Copies one file between the local disk and a session. A download fills a DownloadTarget over
 * SFTP or SCP and commits it only after the flush succeeded. An upload opens and measures the
 * local file first, then takes SCP when the session has no SFTP client, several channels when the
 * file is large, and otherwise one SFTP handle.
 */
#include "files/transfer.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>

#include "files/local_file.hpp"
#include "files/sftp_session.hpp"
#include "files/sftp_stripes.hpp"
#include "base/runtime.hpp"
#include "scp/scp.hpp"
#include "sftp/client.hpp"

namespace brackmoor {

namespace files {

using boost::asio::awaitable;

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Adapts the SFTP reader to what copy_chunks takes. It holds only a reference, so the reader must
// outlive it.
class SftpReader final : public ChunkReader {
 public:
  explicit SftpReader(sftp::FileReader& r) : r_(r) {}
  awaitable<outcome<std::size_t>> read(std::span<std::uint8_t> into) override { co_return co_await r_.read(into); }
  awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch) override {
    co_return co_await r_.read_view(scratch);
  }

 private:
  sftp::FileReader& r_;
};

class SftpWriter final : public ChunkWriter {
 public:
  explicit SftpWriter(sftp::FileWriter& w) : w_(w) {}
  awaitable<outcome<void>> write(std::span<const std::uint8_t> bytes) override { co_return co_await w_.write(bytes); }

 private:
  sftp::FileWriter& w_;
};

awaitable<outcome<std::uint64_t>> sftp_fetch(sftp::Client& client, const std::string& remote, LocalFile& local,
                                             const ProgressFn& progress, std::uint64_t& total) {
  BM_CO_TRY(auto attrs, co_await client.stat(remote));
  // Set before the copy starts, because the caller's progress sink reads it through a reference.
  // It stays 0 when the server reports no size, and the reader then gets kNoLimit as its size.
  total = attrs.size.value_or(0);
  auto opened = co_await client.open(remote, sftp::kOpenRead);
  if (!opened) co_return fail(remote + ": " + opened.error());
  // Dropping the file afterwards releases its handle without waiting for the answer.
  sftp::FileReader reader(*opened, 0, attrs.size.value_or(kNoLimit));
  SftpReader source(reader);
  co_return co_await copy_chunks(source, local, kNoLimit, progress);
}

}  // namespace

awaitable<outcome<void>> download_file(boost::asio::thread_pool& pool, const Session& session, const std::string& remote,
                                       const std::string& local, std::shared_ptr<Channel> progress) {
  BM_CO_TRY(auto target, co_await DownloadTarget::create(pool, local));
  std::uint64_t total = 0;
  // `total` is captured by reference since it is still 0 here and the fetch fills it in later; it
  // lives in this coroutine's frame, which outlasts the transfer.
  ProgressFn sink = [&total, progress](std::uint64_t done) {
    if (progress) (void)send_progress(*progress, done, total);
  };
  if (session.sftp_client) {
    auto client = co_await session.sftp_client->current();
    auto moved = co_await sftp_fetch(*client, remote, target->file(), sink, total);
    if (!moved) co_return std::move(moved).take_failure();
  } else {
    BM_CO_CHECK(co_await scp::scp_download(*session.connection, remote, target->file(), sink, total));
  }
  // A flush that fails returns before the commit, so an incomplete file does not take the place of
  // `local`.
  BM_CO_CHECK(co_await target->file().flush());
  co_return co_await target->commit();
}

awaitable<outcome<void>> upload_file(boost::asio::thread_pool& pool, const Session& session, const std::string& local,
                                     const std::string& remote, const ProgressFn& progress) {
  BM_CO_TRY(auto file, co_await LocalFile::open_read(pool, local));
  BM_CO_TRY(std::uint64_t size, co_await file->size());
  if (!session.sftp_client) co_return co_await scp::scp_upload(*session.connection, remote, *file, size, progress);
  auto client = co_await session.sftp_client->current();
  // The bound is inclusive: a file of exactly 16,777,216 bytes is striped, one a byte shorter uses
  // the single handle below.
  if (size >= kStripeThreshold && session.sftp_stripes) {
    auto opening = SftpStripes::open(session.sftp_stripes, *session.connection, kMaxExtraChannels,
                                     client->request_timeout());
    // The lease has to stay in this frame until the upload has ended: dropping it closes the extra
    // channels, and `clients()` returns a reference into it.
    auto lease = co_await std::move(opening);
    auto upload = striped_upload(*client, lease.clients(), file, size, remote, progress);
    co_return co_await std::move(upload);
  }

  auto opened = co_await client->open(remote, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  if (!opened) co_return fail(remote + ": " + opened.error());
  auto remote_file = *opened;
  {
    sftp::FileWriter writer(remote_file);
    SftpWriter sink(writer);
    BM_CO_TRY(std::uint64_t sent, co_await copy_chunks(*file, sink, kNoLimit, progress));
    (void)sent;
    // Writes are still in flight when copy_chunks returns, so a write the server refuses may show
    // only here.
    BM_CO_CHECK(co_await writer.flush());
  }
  // The close is awaited, unlike the download's, so that an error the server reports at this point
  // still fails the upload.
  co_return co_await remote_file->close();
}

}  // namespace files

}  // namespace brackmoor
