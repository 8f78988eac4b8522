#include "servers/servers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/credential_store.hpp"
#include "base/runtime.hpp"

namespace brackmoor::servers {

using boost::asio::awaitable;

namespace {

std::string system_message(int error) { return std::system_category().message(error); }

failure path_failure(const std::filesystem::path& path, const std::string& message) {
  return fail(fmt::format("{}: {}", path.string(), message));
}

// Closes on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and answers the system's error of the close, 0 when none.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:012x}", gen() & 0xffffffffffffULL);
}

outcome<void> write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_message(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A new temporary file beside `path`, its name this write's own: two processes saving at once never
// write into each other's file or rename it away from under each other.
outcome<std::pair<std::filesystem::path, int>> create_temporary(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    auto temp = path;
    temp += ".tmp-" + random_suffix();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{temp, fd};
    if (errno != EEXIST || attempt == 16) return fail(system_message(errno));
  }
}

}  // namespace

outcome<std::filesystem::path> servers_path(Host& host) {
  BM_TRY(auto dir, host.config_dir());
  return dir / "servers.json";
}

outcome<std::vector<Server>> read_servers(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::vector<Server>{};
    return path_failure(path, system_message(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return path_failure(path, system_message(errno));
  if (!S_ISREG(st.st_mode)) return path_failure(path, "not a regular file");
  const std::string too_large = fmt::format("larger than {} MiB", kMaxServersFileBytes >> 20);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxServersFileBytes) return path_failure(path, too_large);

  // Read to the end but never past the bound: the file may grow while it is read.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_failure(path, system_message(errno));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxServersFileBytes) return path_failure(path, too_large);
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto list = parse_server_list(text);
  if (!list) return path_failure(path, list.error());
  return list;
}

outcome<void> write_servers(const std::filesystem::path& path, const std::vector<Server>& servers) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());

  std::string text = server_list_text(servers);
  BM_TRY(auto made, create_temporary(path));
  auto& [temp, raw_fd] = made;
  Fd fd(raw_fd);
  auto written = write_all(fd.get(), text);
  // Synced before the rename: otherwise a power cut can leave an empty servers.json, which every later
  // save would refuse to read.
  if (written && ::fsync(fd.get()) != 0) written = fail(system_message(errno));
  if (int e = fd.close(); e != 0 && written) written = fail(system_message(e));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(system_message(errno));
  // Each write has a name of its own, so nothing else would ever replace a file left here.
  if (!written) ::unlink(temp.c_str());
  return written;
}

outcome<void> change_servers(const std::filesystem::path& path, const std::function<void(std::vector<Server>&)>& edit) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto lock_path = path;
  lock_path += ".lock";
  // O_NONBLOCK only guards the open against a FIFO planted in the lock's place; flock still waits.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (lock.get() < 0) return path_failure(lock_path, system_message(errno));
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return path_failure(lock_path, system_message(errno));
  // The lock goes with the descriptor, after the rename.
  BM_TRY(auto list, read_servers(path));
  edit(list);
  return write_servers(path, list);
}

awaitable<outcome<std::vector<Server>>> ServersFile::list() {
  auto job = [this]() -> outcome<std::vector<Server>> {
    BM_TRY(auto path, servers_path(host_));
    return read_servers(path);
  };
  co_return co_await on_blocking_pool(strand_, std::move(job));
}

awaitable<outcome<Server>> ServersFile::find(std::string id) {
  auto job = [this, id = std::move(id)]() -> outcome<Server> {
    BM_TRY(auto path, servers_path(host_));
    BM_TRY(auto list, read_servers(path));
    for (auto& s : list)
      if (s.id == id) return std::move(s);
    return fail(fmt::format("unknown server {}", id));
  };
  co_return co_await on_blocking_pool(strand_, std::move(job));
}

awaitable<outcome<void>> ServersFile::change(std::function<void(std::vector<Server>&)> edit) {
  auto job = [this, edit = std::move(edit)]() -> outcome<void> {
    BM_TRY(auto path, servers_path(host_));
    return change_servers(path, edit);
  };
  co_return co_await on_blocking_pool(strand_, std::move(job));
}

}  // namespace brackmoor::servers
