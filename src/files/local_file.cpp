/*
 * Runs blocking file calls on a thread pool so that coroutines can await them, and keeps a
 * download under a temporary name until it is committed. LocalFile owns one descriptor, and its
 * methods pass a small job to on_blocking_pool and resume with the result.
 * DownloadTarget::create() resolves links and opens the temporary file, commit() renames it over
 * the target, and the destructor removes it if no commit succeeded. Buffers are passed as spans,
 * not copied, so they must stay valid until the await ends.
 */
#include "files/local_file.hpp"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/runtime.hpp"

namespace brackmoor::files {

using boost::asio::awaitable;

namespace {

std::string sys_text(int err) { return std::strerror(err); }
failure path_failure(const std::string& path, int err) { return fail(fmt::format("{}: {}", path, sys_text(err))); }

std::string random_suffix() {
  // One generator per thread: names are made on pool threads, and a shared generator would need a
  // lock.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:012x}", gen() & 0xffffffffffffULL);
}

// ".{name}.{random}.part", the name cut to its first 64 bytes (at a character boundary), so the
// temporary name fits wherever the name itself does, a 255-byte one included.
std::string temporary_name(const std::string& name) {
  std::size_t keep = std::min<std::size_t>(name.size(), 64);
  // Bytes of the form 10xxxxxx continue a UTF-8 character. With 63 ASCII letters and then a
  // two-byte "é", byte 64 is such a byte, so the cut moves back to 63 and drops the whole
  // character.
  if (keep < name.size())
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format(".{}.{}.part", name.substr(0, keep), random_suffix());
}

// The file a download into `local` must replace: `local` itself, or when it is a symbolic link, the
// file at the end of its links (which need not exist yet), so the link stays a link. Folders on the
// way are left to the system to follow. Fails with the system's text (ELOOP after 40 links).
outcome<std::filesystem::path> final_target(const std::filesystem::path& local) {
  std::filesystem::path at = local;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      // Nothing there yet: a new file, or the missing end of a link, is a valid target.
      if (errno == ENOENT) return at;
      return fail(sys_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    // Some links, such as those under /proc, report size 0; they get a buffer of PATH_MAX bytes
    // instead.
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n < 0) return fail(sys_text(errno));
    // readlink adds no terminator and returns the length, so the buffer is cut to what it wrote.
    link.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(link);
    // A relative link counts from the folder that holds it: /a/b pointing to "c/d" leads to
    // /a/c/d.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return fail(sys_text(ELOOP));
}

}  // namespace

awaitable<outcome<std::shared_ptr<LocalFile>>> LocalFile::open_read(boost::asio::thread_pool& pool, std::string path) {
  // Named, not a temporary: GCC 12 destroys a capturing temporary lambda in a co_await expression twice.
  auto job = [path]() -> outcome<int> {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return path_failure(path, errno);
    return fd;
  };
  auto fd = co_await on_blocking_pool(pool, std::move(job));
  if (!fd) co_return std::move(fd).take_failure();
  // From here the LocalFile owns the descriptor and closes it.
  co_return std::make_shared<LocalFile>(pool, *fd);
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

awaitable<outcome<std::uint64_t>> LocalFile::size() {
  // The job copies the descriptor's number, not its ownership, so the LocalFile must live until
  // the await ends; otherwise the number could be closed or reused under the job.
  auto job = [fd = fd_]() -> outcome<std::uint64_t> {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(sys_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
  };
  co_return co_await on_blocking_pool(pool_, std::move(job));
}

awaitable<outcome<std::size_t>> LocalFile::read(std::span<std::uint8_t> into) {
  auto job = [fd = fd_, into]() -> outcome<std::size_t> {
    for (;;) {
      ssize_t n = ::read(fd, into.data(), into.size());
      // May be fewer bytes than asked for; 0 for a non-empty buffer means the end of the file.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(sys_text(errno));
    }
  };
  co_return co_await on_blocking_pool(pool_, std::move(job));
}

awaitable<outcome<std::size_t>> LocalFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  auto job = [fd = fd_, offset, into]() -> outcome<std::size_t> {
    for (;;) {
      // pread leaves the file position alone, so these reads do not disturb a sequence of read()
      // calls.
      ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(sys_text(errno));
    }
  };
  co_return co_await on_blocking_pool(pool_, std::move(job));
}

awaitable<outcome<void>> LocalFile::write(std::span<const std::uint8_t> bytes) {
  auto job = [fd = fd_, bytes]() -> outcome<void> {
    std::size_t off = 0;
    // The system may take only part: if 4 of 10 bytes go out, the next round writes the other 6.
    // An empty span succeeds without a call. After a failure, the bytes already written stay in
    // the file.
    while (off < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(sys_text(errno));
      // No progress and no error would otherwise loop forever.
      if (n == 0) return fail("write zero");
      off += static_cast<std::size_t>(n);
    }
    return outcome<void>{};
  };
  co_return co_await on_blocking_pool(pool_, std::move(job));
}

DownloadTarget::DownloadTarget(boost::asio::thread_pool& pool, std::string local, std::filesystem::path target,
                               std::filesystem::path temp, int fd)
    : pool_(pool),
      local_(std::move(local)),
      target_(std::move(target)),
      temp_(std::move(temp)),
      file_(std::make_shared<LocalFile>(pool, fd)) {}

awaitable<outcome<std::unique_ptr<DownloadTarget>>> DownloadTarget::create(boost::asio::thread_pool& pool,
                                                                           std::string local) {
  struct Made {
    std::filesystem::path target;
    std::filesystem::path temp;
    int fd;
  };
  auto job = [local]() -> outcome<Made> {
    // A path ending in a slash names a folder and leaves no file name to write to.
    if (!std::filesystem::path(local).has_filename()) return path_failure(local, EISDIR);
    auto resolved = final_target(local);
    if (!resolved) return fail(fmt::format("{}: {}", local, resolved.error()));
    const std::filesystem::path& target = *resolved;
    struct stat existing{};
    bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return path_failure(local, EISDIR);
    for (int attempt = 0;; ++attempt) {
      // Placed in the target's own folder, because rename cannot move a file to another file
      // system.
      auto temp = target.parent_path() / temporary_name(target.filename().string());
      // O_EXCL makes the open fail if the name is taken, so an existing file is never written
      // into. A new file gets 0666 less the umask.
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      // A taken name is retried with a new suffix, at most 16 times; the seventeenth collision is
      // reported as an error.
      if (fd < 0 && errno == EEXIST && attempt < 16) continue;
      if (fd < 0) return path_failure(local, errno);
      // Replacing a file keeps its permissions, as writing into it would have.
      if (exists && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);
      return Made{target, temp, fd};
    }
  };
  auto made = co_await on_blocking_pool(pool, std::move(job));
  if (!made) co_return std::move(made).take_failure();
  co_return std::unique_ptr<DownloadTarget>(
      new DownloadTarget(pool, std::move(local), std::move(made->target), std::move(made->temp), made->fd));
}

awaitable<outcome<void>> DownloadTarget::commit() {
  // The job uses the members through `this`, so the target must not be destroyed before the await
  // ends.
  auto job = [this]() -> outcome<void> {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return path_failure(local_, errno);
    return outcome<void>{};
  };
  auto renamed = co_await on_blocking_pool(pool_, std::move(job));
  // Set only on success; after a failed rename the destructor still removes the temporary file.
  if (renamed) committed_ = true;
  co_return renamed;
}

DownloadTarget::~DownloadTarget() {
  file_.reset();
  if (!committed_) ::unlink(temp_.c_str());
}

}  // namespace brackmoor::files
