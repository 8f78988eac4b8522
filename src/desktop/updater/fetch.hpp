// One HTTPS GET with libcurl: certificate and host name checked, https only (redirects included),
// HTTP errors as failures, a time limit for the whole transfer, and cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/outcome.hpp"

namespace brackmoor::updater {

struct FetchOptions {
  std::string ca_file;  // empty: the system's certificate authorities
  std::chrono::milliseconds timeout{30'000};
  std::stop_token cancel;
};

// A failure from either ends the transfer at once, and fetch() answers it.
struct FetchSink {
  // Once, before the first chunk (or at the end of an empty body): the announced length, if any.
  std::function<outcome<void>(std::optional<std::uint64_t>)> started;
  std::function<outcome<void>(std::span<const std::uint8_t>)> chunk;
};

// Fails with the sink's failure, libcurl's own text, or "download cancelled" when `cancel` was
// requested.
outcome<void> fetch(const std::string& url, const FetchOptions& options, const FetchSink& sink);

}  // namespace brackmoor::updater
