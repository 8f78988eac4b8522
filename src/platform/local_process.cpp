#include "platform/local_process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/oneshot.hpp"

extern char** environ;

namespace brackmoor::platform {

namespace asio = boost::asio;
using asio::awaitable;

struct LocalProcess::Shared {
  Shared(asio::any_io_executor ex, int err_fd) : err(ex, err_fd), pidfd(ex) {}

  asio::posix::stream_descriptor err;
  asio::posix::stream_descriptor pidfd;
  OneShot<bool> err_ended;
  OneShot<ProcessExit> exited{OneShot<ProcessExit>::Mode::shared};
  std::mutex reap_m;
  // `reap_m` guards `reaped`; it is held while the child is reaped and while it is signalled.
  bool reaped = false;
  mutable std::mutex m;
  // `m` guards `err_text`.
  std::string err_text;
};

namespace {

constexpr auto kReapPoll = std::chrono::milliseconds(20);
// The size asked for the child's stdin and stdout pipes: a whole chunk of the stream pipes (256 KiB)
// and room for the child to go on writing meanwhile.
constexpr int kPipeBytes = 1 << 20;

std::string errno_text(int err) { return std::strerror(err); }

// close() may come from any thread, and an asio descriptor must never be closed while another thread
// starts an operation on it: the reactor frees its state for the descriptor under that start. So each
// start and each close happens under the process's `io_m_`; a start after the close fails at once
// (EBADF), one before it ends as cancelled.
template <class Start>
awaitable<std::tuple<boost::system::error_code, std::size_t>> start_locked(std::mutex& m, Start start) {
  return asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>,
                              void(boost::system::error_code, std::size_t)>(
      [&m, start](auto handler) {
        std::lock_guard lock(m);
        start(std::move(handler));
      },
      asio::as_tuple(asio::use_awaitable));
}

ProcessExit decode_wait_status(int status) {
  ProcessExit e;
  if (WIFEXITED(status)) e.exit_status = static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

ProcessExit reap_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  return decode_wait_status(status);
}

awaitable<void> collect_stderr(std::shared_ptr<LocalProcess::Shared> s) {
  std::vector<char> buf(16 * 1024);
  for (;;) {
    auto [ec, n] = co_await s->err.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      std::lock_guard lock(s->m);
      s->err_text.append(buf.data(), std::min(n, LocalProcess::kStderrKept - std::min(LocalProcess::kStderrKept, s->err_text.size())));
    }
    if (ec) break;
  }
  s->err.close();
  s->err_ended.set(true);
}

// The exit is announced only once stderr has ended too, so wait() callers see all of it.
awaitable<void> reap(std::shared_ptr<LocalProcess::Shared> s, pid_t pid) {
  ProcessExit exit;
  if (s->pidfd.is_open()) {
    co_await s->pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    {
      std::lock_guard lock(s->reap_m);
      exit = reap_blocking(pid);  // the child has exited: this does not block
      s->reaped = true;
    }
    s->pidfd.close();
  } else {
    // No pidfd (a kernel before 5.3): look every few milliseconds instead of parking a thread in
    // waitpid for the child's whole life.
    asio::steady_timer tick(s->pidfd.get_executor());
    for (;;) {
      siginfo_t info{};
      int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
      if (rc != 0 && errno == EINTR) continue;
      if (rc != 0 || info.si_pid != 0) break;  // exited, or nothing left to wait for
      tick.expires_after(kReapPoll);
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    std::lock_guard lock(s->reap_m);
    exit = reap_blocking(pid);  // the child has exited: this does not block
    s->reaped = true;
  }
  co_await s->err_ended.wait();
  s->exited.set(exit);
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

}  // namespace

outcome<std::shared_ptr<LocalProcess>> LocalProcess::start(
    asio::any_io_executor executor, const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  if (argv.empty()) return fail(errno_text(EINVAL));
  // The app ignores SIGPIPE at start-up; doing it here too means a write to a child that has gone
  // fails with EPIPE in every program that uses this, never kills it.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });

  // Every descriptor we make is close-on-exec; dup2 in the child clears the flag on its own three.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close_all({in[0], in[1], out[0], out[1], err[0], err[1]});
    return fail(errno_text(e));
  }
  // A tar end moves a whole tree through these two. Through a pipe of the default 64 KiB every read
  // (or write) here takes at most that, and each is a trip through the reactor and a wake-up of the
  // threads on either side of it; larger pipes take as much in a quarter of the trips. The kernel
  // caps the size for unprivileged processes (/proc/sys/fs/pipe-max-size): a refusal keeps the default.
  for (int fd : {in[1], out[0]}) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);

  std::map<std::string, std::string> env_map;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    env_map[entry.substr(0, eq)] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
  }
  for (const auto& [k, v] : extra_env) env_map[k] = v;
  for (const auto& [k, v] : env_map) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Also what libraries opened without close-on-exec stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The app ignores SIGPIPE; an ignored signal would stay ignored across exec.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_all({in[0], out[1], err[1]});
  if (rc != 0) {
    close_all({in[1], out[0], err[0]});
    return fail(errno_text(rc));
  }

  std::shared_ptr<LocalProcess> p(new LocalProcess(executor, pid, in[1], out[0]));
  p->shared_ = std::make_shared<Shared>(executor, err[0]);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    p->shared_->pidfd.assign(pidfd);
  }
  auto ignore = [](std::exception_ptr) {};
  asio::co_spawn(executor, collect_stderr(p->shared_), ignore);
  asio::co_spawn(executor, reap(p->shared_, pid), ignore);
  return p;
}

LocalProcess::LocalProcess(asio::any_io_executor executor, pid_t pid, int in, int out)
    : pid_(pid), in_(executor, in), out_(executor, out) {}

// The reaper and the stderr reader hold the shared part, so the child is still reaped after this.
LocalProcess::~LocalProcess() { close(); }

awaitable<outcome<std::size_t>> LocalProcess::read_some(std::span<std::uint8_t> into) {
  auto buf = asio::buffer(into.data(), into.size());
  auto [ec, n] = co_await start_locked(io_m_, [&](auto handler) { out_.async_read_some(buf, std::move(handler)); });
  if (n > 0) co_return n;
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return fail(ec.message());
  co_return n;
}

awaitable<outcome<void>> LocalProcess::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto buf = asio::buffer(bytes.data(), bytes.size());
    auto [ec, n] = co_await start_locked(io_m_, [&](auto handler) { in_.async_write_some(buf, std::move(handler)); });
    if (ec) co_return fail(ec.message());
    bytes = bytes.subspan(n);
  }
  co_return outcome<void>{};
}

awaitable<outcome<void>> LocalProcess::close_write() {
  boost::system::error_code ec;
  {
    std::lock_guard lock(io_m_);
    in_.close(ec);
  }
  co_return outcome<void>{};
}

void LocalProcess::close() {
  boost::system::error_code ec;
  std::lock_guard lock(io_m_);
  in_.close(ec);
  out_.close(ec);
}

void LocalProcess::kill() {
  std::lock_guard lock(shared_->reap_m);
  if (!shared_->reaped) ::kill(pid_, SIGKILL);
}

awaitable<ProcessExit> LocalProcess::wait() { co_return co_await shared_->exited.wait(); }

std::string LocalProcess::stderr_text() const {
  std::lock_guard lock(shared_->m);
  return shared_->err_text;
}

}  // namespace brackmoor::platform
