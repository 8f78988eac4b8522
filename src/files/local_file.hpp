// Local files of single-file transfers. Every open, read, write and metadata call runs on the
// runtime's blocking pool, so a slow disk never stalls a worker of the async runtime.
//
// A download never writes into the user's file directly: it fills a temporary sibling, which replaces
// the file only once the whole transfer has succeeded, so a failed download leaves an existing file
// as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/chunks.hpp"
#include "base/outcome.hpp"

namespace brackmoor::files {

// What a lost blocking task reports.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

class LocalFile final : public ChunkReader, public ChunkWriter {
 public:
  // Read only. Fails with the path as given, ": " and the system's text.
  static boost::asio::awaitable<outcome<std::shared_ptr<LocalFile>>> open_read(boost::asio::thread_pool& pool,
                                                                               std::string path);
  LocalFile(boost::asio::thread_pool& pool, int fd) : pool_(pool), fd_(fd) {}
  ~LocalFile() override;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // The size of the opened file; the system's text alone on failure.
  boost::asio::awaitable<outcome<std::uint64_t>> size();
  boost::asio::awaitable<outcome<std::size_t>> read(std::span<std::uint8_t> into) override;
  // At `offset`, leaving the file position alone, so several readers may share the file; 0 past the end.
  boost::asio::awaitable<outcome<std::size_t>> read_at(std::uint64_t offset, std::span<std::uint8_t> into);
  boost::asio::awaitable<outcome<void>> write(std::span<const std::uint8_t> bytes) override;
  // Writes are complete when write() returns; nothing is buffered in between.
  boost::asio::awaitable<outcome<void>> flush() { co_return outcome<void>{}; }

 private:
  boost::asio::thread_pool& pool_;
  int fd_;
};

// The local side of a download: a new temporary file beside `local` that takes `local`'s place on
// commit() and is removed when the target goes without a commit. When `local` is a symbolic link,
// the file it leads to is the one replaced (the temporary file sits beside that one) and the link
// stays as it was.
class DownloadTarget {
 public:
  // Fails with `local` as given, ": " and the system's text: its folder is missing or not writable,
  // or `local` is a folder. An existing `local` lends its permissions to the new file.
  static boost::asio::awaitable<outcome<std::unique_ptr<DownloadTarget>>> create(boost::asio::thread_pool& pool,
                                                                                 std::string local);
  ~DownloadTarget();
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  LocalFile& file() { return *file_; }
  // Renames the temporary file over `local`; fails with `local`, ": " and the system's text.
  boost::asio::awaitable<outcome<void>> commit();

 private:
  DownloadTarget(boost::asio::thread_pool& pool, std::string local, std::filesystem::path target,
                 std::filesystem::path temp, int fd);

  boost::asio::thread_pool& pool_;
  std::string local_;            // as given, for messages
  std::filesystem::path target_;  // the file replaced on commit
  std::filesystem::path temp_;
  std::shared_ptr<LocalFile> file_;
  bool committed_ = false;
};

}  // namespace brackmoor::files
