/*
 * Holds the downloaded bytes in a temporary file that is reached only through its descriptor.
 * append() writes at the descriptor's own position and counts what was written in size_; copy_to()
 * later reads exactly that many bytes back from offset 0. The object owns the descriptor, and a
 * moved-from one is left with -1 and size 0, which the destructor passes over.
 */
#include "updater/download_file.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace brackmoor::updater {

namespace {

failure store_error(int error) {
  return fail(fmt::format("cannot store the update download: {}", std::strerror(error)));
}

}  // namespace

outcome<DownloadFile> DownloadFile::create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // A kernel that does not know O_TMPFILE sees a directory opened for writing and answers EISDIR,
  // so that error leads to the named fallback too.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a private name, dropped at once.
    std::string name = (dir / "brackmoor-update-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return store_error(errno);
  return DownloadFile(fd);
}

DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

outcome<void> DownloadFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may be partial: of 100 bytes with n = 60, size_ grows by 60 and the loop goes on
    // with the last 40. A result of 0 sets no errno, hence EIO.
    if (n <= 0) return store_error(n == 0 ? EIO : errno);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

outcome<void> DownloadFile::copy_to(int out_fd) const {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size_) {
    // With an offset given, sendfile advances that variable and leaves the descriptor's position
    // alone, so copying can be repeated and does not disturb append().
    ssize_t n = ::sendfile(out_fd, fd_, &offset, size_ - static_cast<std::uint64_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return fail("the downloaded update is shorter than it was");
  }
  return {};
}

}  // namespace brackmoor::updater
