// Where a downloaded update waits between its download and its installation: a file without a name in
// the temporary folder (readable only by us, gone with its last descriptor, so nothing is left behind
// whatever happens to the process), written as the bytes arrive.
#pragma once

#include <cstdint>
#include <memory>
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

  // The whole file read-only in memory (mapped), for checks that need every byte at once.
  class Mapping {
   public:
    Mapping(void* data, std::uint64_t size) : data_(data), size_(size) {}
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

   private:
    void* data_;
    std::uint64_t size_;
  };
  outcome<std::unique_ptr<Mapping>> map() const;

 private:
  explicit DownloadFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace brackmoor::updater
