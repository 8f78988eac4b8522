#include "ssh/auth.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/base64.hpp"
#include "base/post_result.hpp"
#include "platform/paths.hpp"
#include "ssh/agent.hpp"
#include "ssh/keepalive.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/owned_socket.hpp"

namespace brackmoor::ssh {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectLimit = 15s;

// The libssh default list, less the algorithms it no longer enables.
constexpr const char* kDefaultHostKeyAlgorithms[] = {
    "ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256"};

// Answers the host-key question of one connection: `check_server_key` with the server as saved.
struct ClientHandler {
  std::string host;
  std::uint16_t port;

  outcome<void> check_server_key(ssh_session session) const {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return fail(ssh_get_error(session));
    // libssh offers the wire encoding only as base64.
    char* b64 = nullptr;
    int rc = ssh_pki_export_pubkey_base64(key, &b64);
    HostKey hk;
    hk.type = ssh_key_type_to_char(ssh_key_type(key));
    ssh_key_free(key);
    if (rc != SSH_OK || !b64) return fail("cannot read the server's host key");
    std::string text(b64);
    ssh_string_free_char(b64);
    auto blob = base64_decode(text);
    if (!blob) return fail("cannot read the server's host key");
    hk.blob = std::move(*blob);
    return ssh::check_server_key(host, port, hk);
  }
};

// A session handed back to nobody: closed without a disconnect message.
struct SessionGuard {
  ssh_session s;
  OwnedSocket socket;
  ~SessionGuard() {
    if (!s) return;
    ssh_silent_disconnect(s);
    ssh_free(s);
    socket.close_unless_taken();
  }
  ssh_session release() { return std::exchange(s, nullptr); }
};

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One connect under way. It runs on a thread of its own, so a server that stops answering holds
// nothing that other commands share; what it waits on can be woken to end it at shutdown.
struct Attempt {
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> aborted{false};
  ~Attempt() { ::close(wake_fd); }
};

// Every connect under way, so that shutdown can end them (`abort_connects`). Never destroyed: a
// connect thread may still be ending while the process exits.
class Attempts {
 public:
  void add(Attempt* a) {
    std::lock_guard lk(m_);
    live_.insert(a);
  }
  void remove(Attempt* a) {
    std::lock_guard lk(m_);
    live_.erase(a);
    cv_.notify_all();
  }
  // The completion of an ended attempt, kept and never run: its coroutine may belong to an executor
  // that is gone.
  void keep(std::function<void()> orphan) {
    std::lock_guard lk(m_);
    orphans_.push_back(std::move(orphan));
  }
  void abort_all() {
    std::unique_lock lk(m_);
    for (Attempt* a : live_) {
      a->aborted = true;
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(a->wake_fd, &one, sizeof one);
    }
    cv_.wait(lk, [this] { return live_.empty(); });
  }

 private:
  // `m_` guards both members.
  std::mutex m_;
  std::condition_variable cv_;
  std::set<Attempt*> live_;
  std::vector<std::function<void()>> orphans_;
};

Attempts& attempts() {
  static auto* a = new Attempts;
  return *a;
}

// Waits until libssh can make progress on a non-blocking call, at most `timeout_ms`; false when the
// time passed or the attempt was ended.
bool wait_socket(ssh_session s, const Attempt& attempt, int timeout_ms) {
  pollfd p[2] = {{ssh_get_fd(s), POLLIN, 0}, {attempt.wake_fd, POLLIN, 0}};
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) p[0].events |= POLLOUT;
  return ::poll(p, 2, timeout_ms) > 0 && !attempt.aborted;
}

// Resolves the host and connects to the first address that accepts, within the deadline.
struct TcpResult {
  int fd = -1;
  bool timed_out = false;
  std::string error;
};

// One name lookup handed to the system resolver's own thread, so that a resolver that never answers
// (a dead DNS server) is given up at the deadline instead of holding the connect.
struct Lookup {
  std::string host, service;
  addrinfo hints{};
  gaicb request{};
};

TcpResult resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline, const Attempt& attempt,
                  addrinfo*& found) {
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
#if defined(__SANITIZE_THREAD__)
  // glibc starts the resolver's thread itself, past ThreadSanitizer's hooks, and that thread then
  // crashes in the sanitizer's allocator: a ThreadSanitizer build looks names up on the connect's own
  // thread (without the deadline for a dead DNS server; the tests resolve only 127.0.0.1).
  (void)deadline;
  (void)attempt;
  if (int rc = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints, &found); rc != 0)
    return {-1, false, ::gai_strerror(rc)};
  return {-1, false, "no address found"};
#endif
  gaicb* list[1] = {&lookup->request};
  if (int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) return {-1, false, ::gai_strerror(rc)};
  int rc = EAI_INPROGRESS;
  while ((rc = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
    if (remaining_ms(deadline) == 0 || attempt.aborted) {
      if (::gai_cancel(&lookup->request) == EAI_ALLDONE) continue;
      // Still running on the resolver's thread, which writes its answer here later: left to it.
      lookup.release();
      return {-1, true, {}};
    }
    timespec slice{0, std::min(200, remaining_ms(deadline)) * 1'000'000L};
    ::gai_suspend(list, 1, &slice);
  }
  if (rc != 0) return {-1, false, ::gai_strerror(rc)};
  found = lookup->request.ar_result;
  return {-1, false, "no address found"};
}

TcpResult tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline, const Attempt& attempt) {
  addrinfo* found = nullptr;
  if (auto looked_up = resolve(host, port, deadline, attempt, found); !found) return looked_up;
  TcpResult result{-1, false, "no address found"};
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      result.error = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {attempt.wake_fd, POLLIN, 0}};
        int ready = ::poll(p, 2, remaining_ms(deadline));
        if (ready == 0 || attempt.aborted) {
          ::close(fd);
          result = {-1, true, {}};
          break;
        }
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
    if (err == 0) {
      result = {fd, false, {}};
      break;
    }
    ::close(fd);
    result.error = std::strerror(err);
  }
  ::freeaddrinfo(found);
  return result;
}

std::string host_key_preference(const std::vector<std::string>& recorded) {
  std::vector<std::string> order;
  auto add = [&](const std::string& alg) {
    if (std::find(order.begin(), order.end(), alg) == order.end()) order.push_back(alg);
  };
  for (const auto& type : recorded) {
    if (type == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    } else {
      add(type);
    }
  }
  for (const char* alg : kDefaultHostKeyAlgorithms) add(alg);
  std::string text;
  for (const auto& alg : order) text += (text.empty() ? "" : ",") + alg;
  return text;
}

// libssh asks here for a key file's passphrase when it was given none. Never prompt: refuse, but
// note that the key is encrypted.
int refuse_passphrase(const char*, char*, std::size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

outcome<ssh_key> load_key(const std::string& saved_path, const std::optional<std::string>& password) {
  std::string path = expand_tilde(saved_path);
  auto cannot = [&](const std::string& why) { return fail(fmt::format("cannot load key {}: {}", saved_path, why)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot(std::strerror(errno));
  ::close(fd);
  ssh_key key = nullptr;
  bool encrypted = false;
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, refuse_passphrase, &encrypted, &key) == SSH_OK) return key;
  if (!encrypted) return cannot("not a private key in a format that can be read");
  if (!password) return cannot("the key is encrypted and no password is saved for this server");
  if (ssh_pki_import_privkey_file(path.c_str(), password->c_str(), refuse_passphrase, &encrypted, &key) == SSH_OK)
    return key;
  return cannot("wrong passphrase");
}

// What authentication waits on: the server's answers, for as long as the server is heard from. The
// connection's keepalive rule holds here too: silence for the fourth keepalive interval ends it.
// (No keepalive request goes out before the login is accepted: servers need not answer one then.)
struct AuthWait {
  ssh_session s;
  const Attempt& attempt;
  std::string lost;  // "connection to {host}:{port} lost"
  ssh_counter_struct counter{};
  std::uint64_t last_in = 0;
  Clock::time_point last_heard = Clock::now();

  AuthWait(ssh_session session, const Attempt& a, std::string lost_text)
      : s(session), attempt(a), lost(std::move(lost_text)) {
    ssh_set_counters(s, &counter, nullptr);
  }
  ~AuthWait() { ssh_set_counters(s, nullptr, nullptr); }
  AuthWait(const AuthWait&) = delete;
  AuthWait& operator=(const AuthWait&) = delete;

  // Calls `call` until libssh has its answer; a silent server or an ended attempt fails it.
  template <class F>
  outcome<int> until_done(F call) {
    for (;;) {
      int rc = call();
      if (rc != SSH_AUTH_AGAIN) return rc;
      if (attempt.aborted) return fail(lost);
      auto now = Clock::now();
      if (counter.in_bytes != last_in) {
        last_in = counter.in_bytes;
        last_heard = now;
      }
      auto give_up_at = last_heard + keepalive_interval() * kSilentIntervalsToGiveUp;
      if (now >= give_up_at) return fail(lost);
      wait_socket(s, attempt, std::min(1000, remaining_ms(give_up_at) + 1));
    }
  }
};

// An error while the server's answer was awaited on a dead connection counts as not accepted.
outcome<void> auth_outcome(ssh_session s, int rc) {
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR && ssh_is_connected(s)) return fail(ssh_get_error(s));
  return fail("authentication failed");
}

outcome<void> authenticate(ssh_session s, AuthWait& wait, const Login& server,
                           const std::optional<std::string>& password) {
  const char* user = server.user.c_str();
  switch (server.auth) {
    case AuthKind::password: {
      if (!password) return fail("no password saved for this server");
      BM_TRY(int rc, wait.until_done([&] { return ssh_userauth_password(s, user, password->c_str()); }));
      return auth_outcome(s, rc);
    }
    case AuthKind::key: {
      if (!server.key_path || server.key_path->empty()) return fail("key path is empty");
      BM_TRY(ssh_key key, load_key(*server.key_path, password));
      // libssh signs RSA keys with the best of rsa-sha2-512 / rsa-sha2-256 the server advertises.
      auto rc = wait.until_done([&] { return ssh_userauth_publickey(s, user, key); });
      ssh_key_free(key);
      if (!rc) return std::move(rc).take_failure();
      return auth_outcome(s, *rc);
    }
    case AuthKind::agent: {
      auto ids = agent_identities();
      if (!ids) return fail("ssh-agent: " + ids.error());
      for (auto& id : *ids) {
        if (!ssh_is_connected(s)) break;
        SingleIdentityAgent agent(std::move(id));
        ssh_set_agent_socket(s, agent.libssh_fd());
        auto rc = wait.until_done([&] { return ssh_userauth_agent(s, user); });
        // The socket is ours to close: take it back from libssh before the stand-in agent goes.
        ssh_set_agent_socket(s, -1);
        if (!rc) return std::move(rc).take_failure();
        if (*rc == SSH_AUTH_SUCCESS) return {};
      }
      return fail("authentication failed");
    }
  }
  return fail("authentication failed");
}

outcome<std::shared_ptr<Connection>> connect_blocking(const Login& server, const std::optional<std::string>& password,
                                                      const Attempt& attempt) {
  const auto deadline = Clock::now() + kConnectLimit;
  const std::string timed_out = fmt::format("connection to {}:{} timed out", server.host, server.port);
  ClientHandler handler{server.host, server.port};

  TcpResult tcp = tcp_connect(server.host, server.port, deadline, attempt);
  if (tcp.timed_out) return fail(timed_out);
  if (tcp.fd < 0) return fail(tcp.error);
  int one = 1;
  ::setsockopt(tcp.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  SessionGuard guard{ssh_new(), {}};
  ssh_session s = guard.s;
  if (!s) {
    ::close(tcp.fd);
    return fail("cannot create an SSH session");
  }
  bool process_config = false;
  unsigned int port = server.port;
  socket_t fd = tcp.fd;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_HOST, server.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  if (!server.user.empty()) ssh_options_set(s, SSH_OPTIONS_USER, server.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  guard.socket = OwnedSocket(fd);
  auto recorded = recorded_key_types(server.host, server.port);
  if (!recorded.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, host_key_preference(recorded).c_str());

  ssh_set_blocking(s, 0);
  for (;;) {
    int rc = ssh_connect(s);
    guard.socket.note_connect(s);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return fail(ssh_get_error(s));
    if (remaining_ms(deadline) == 0 || !wait_socket(s, attempt, remaining_ms(deadline))) {
      if (ssh_connect(s) == SSH_OK) break;  // finished at the same moment: its result wins
      return fail(timed_out);
    }
  }
  BM_CHECK(handler.check_server_key(s));
  {
    AuthWait wait(s, attempt, fmt::format("connection to {}:{} lost", server.host, server.port));
    BM_CHECK(authenticate(s, wait, server, password));
  }
  return Connection::adopt(guard.release());
}

}  // namespace

asio::awaitable<outcome<std::shared_ptr<Connection>>> connect_and_auth(const Login& server,
                                                                      const std::optional<std::string>& password) {
  using Result = outcome<std::shared_ptr<Connection>>;
  auto initiate = [server, password](auto handler) {
    std::function<void(Result)> complete = result_poster(std::move(handler));
    auto attempt = std::make_shared<Attempt>();
    attempts().add(attempt.get());
    std::thread([server, password, complete, attempt]() mutable {
      Result r = connect_blocking(server, password, *attempt);
      if (attempt->aborted) {
        // Shutdown: nobody waits any more; the connection, if made, goes with `r`.
        attempts().keep([complete] {});
      } else {
        complete(std::move(r));
      }
      r = fail(std::string());
      complete = nullptr;
      attempts().remove(attempt.get());
    }).detach();
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(std::move(initiate),
                                                                                       asio::use_awaitable);
}

void abort_connects() { attempts().abort_all(); }

std::string expand_tilde(const std::string& path) {
  if (path.size() < 2 || path.compare(0, 2, "~/") != 0) return path;
  auto home = platform::home_dir();
  if (!home) return path;
  std::string h = home->string();
  std::string rest = path.substr(2);
  if (h.empty() || h.back() != '/') h += '/';
  return h + rest;
}

}  // namespace brackmoor::ssh
