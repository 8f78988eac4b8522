// Where a downloaded update waits between its download and its installation: a file without a name in
// the temporary folder (readable only by us, gone with its last descriptor, so nothing is left behind
// whatever happens to the process), written as the bytes arrive.
#pragma once

#include <cstdint>
#include <span>

#include "base/outcome.hpp"

namespace brackmoor::updater {

class DownloadFile {
 public:
  static outcome<DownloadFile> create();
  ~DownloadFile();
  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&& other) noexcept;

  outcome<void> append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }

  // Copies the whole file to `out_fd` from its start.
  outcome<void> copy_to(int out_fd) const;

 private:
  explicit DownloadFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace brackmoor::updater
