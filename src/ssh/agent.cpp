/*
 * Speaks the agent protocol over Unix sockets, both as client and as server. agent_identities
 * connects to the agent, asks once and parses the list. SingleIdentityAgent runs a thread that
 * serves one end of a socket pair: it answers a list request from the stored identity, and sends a
 * signing request over a new connection to the real agent, returning the reply unchanged. Its
 * destructor has to wake and join that thread before it closes the sockets.
 */
#include "ssh/agent.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace brackmoor::ssh {

namespace {

constexpr std::uint8_t kFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;
constexpr std::uint32_t kMaxMessage = 256 * 1024;

using Bytes = std::vector<std::uint8_t>;

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error here instead of a SIGPIPE, which by default ends
    // the process. send may take only part of the data, hence the loop.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // 0 is the end of the stream; it counts as failure even when part of the data has arrived.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void put_u32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One framed message (type byte and payload), or none when the peer is gone or speaks nonsense.
std::optional<Bytes> read_message(int fd) {
  std::uint8_t len[4];
  if (!read_all(fd, len, 4)) return std::nullopt;
  std::uint32_t n = get_u32(len);
  // Refusing 0 guarantees a type byte, which callers read without checking the size. The upper
  // bound keeps a bad length from causing a huge allocation.
  if (n == 0 || n > kMaxMessage) return std::nullopt;
  Bytes body(n);
  if (!read_all(fd, body.data(), n)) return std::nullopt;
  return body;
}

bool write_message(int fd, const Bytes& body) {
  Bytes framed;
  put_u32(framed, static_cast<std::uint32_t>(body.size()));
  framed.insert(framed.end(), body.begin(), body.end());
  return write_all(fd, framed.data(), framed.size());
}

outcome<int> connect_agent() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (!path || !*path) return fail("environment variable SSH_AUTH_SOCK is not set");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `>=` leaves room for the terminating NUL that strcpy writes.
  if (std::strlen(path) >= sizeof addr.sun_path) return fail(std::string("agent socket path is too long: ") + path);
  std::strcpy(addr.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved before close, which may change errno.
    std::string e = std::strerror(errno);
    ::close(fd);
    return fail("cannot connect to agent at " + std::string(path) + ": " + e);
  }
  return fd;
}

}  // namespace

outcome<std::vector<AgentIdentity>> agent_identities() {
  BM_TRY(int fd, connect_agent());
  std::optional<Bytes> answer;
  // A failed write leaves `answer` empty, so both failures meet in the check after the descriptor
  // is closed.
  if (write_message(fd, Bytes{kRequestIdentities})) answer = read_message(fd);
  ::close(fd);
  if (!answer) return fail("agent closed the connection");
  const Bytes& a = *answer;
  if (a[0] != kIdentitiesAnswer || a.size() < 5) return fail("agent refused to list its identities");
  std::uint32_t count = get_u32(&a[1]);
  std::size_t at = 5;
  // `at` never passes the end, so the subtractions cannot wrap. In a 12-byte answer the first
  // string has 7 bytes: 4 for its length, which leaves 3, so a length of 4 is refused.
  auto take_string = [&](Bytes& out) {
    if (a.size() - at < 4) return false;
    std::uint32_t n = get_u32(&a[at]);
    at += 4;
    if (a.size() - at < n) return false;
    out.assign(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return true;
  };
  std::vector<AgentIdentity> ids;
  // The count comes from the peer, so nothing is reserved for it; one that is too large fails at
  // the first string that does not fit.
  for (std::uint32_t i = 0; i < count; ++i) {
    AgentIdentity id;
    Bytes comment;
    if (!take_string(id.blob) || !take_string(comment)) return fail("agent sent a damaged identity list");
    id.comment.assign(comment.begin(), comment.end());
    ids.push_back(std::move(id));
  }
  return ids;
}

struct SingleIdentityAgent::Impl {
  AgentIdentity identity;
  // Both ends stay -1 when no socket pair could be made; the destructor relies on that.
  int ours = -1;
  int theirs = -1;
  std::thread thread;

  void serve() {
    // Ends when the other end is shut down, and also on a frame that read_message refuses.
    while (auto request = read_message(ours)) {
      Bytes reply;
      if ((*request)[0] == kRequestIdentities) {
        reply.push_back(kIdentitiesAnswer);
        put_u32(reply, 1);
        put_u32(reply, static_cast<std::uint32_t>(identity.blob.size()));
        reply.insert(reply.end(), identity.blob.begin(), identity.blob.end());
        put_u32(reply, static_cast<std::uint32_t>(identity.comment.size()));
        reply.insert(reply.end(), identity.comment.begin(), identity.comment.end());
      } else if ((*request)[0] == kSignRequest) {
        // When the real agent cannot be reached or gives no answer, the client still gets a
        // failure reply and the loop goes on.
        reply = relay(*request).value_or(Bytes{kFailure});
      } else {
        reply.push_back(kFailure);
      }
      if (!write_message(ours, reply)) break;
    }
  }

  static std::optional<Bytes> relay(const Bytes& request) {
    auto fd = connect_agent();
    if (!fd) return std::nullopt;
    std::optional<Bytes> reply;
    if (write_message(*fd, request)) reply = read_message(*fd);
    ::close(*fd);
    return reply;
  }
};

SingleIdentityAgent::SingleIdentityAgent(AgentIdentity identity) : impl_(std::make_unique<Impl>()) {
  // Set before the thread starts, because serve() reads it without a lock.
  impl_->identity = std::move(identity);
  int fds[2];
  // On failure no thread runs and libssh_fd() returns -1.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  impl_->ours = fds[0];
  impl_->theirs = fds[1];
  // The thread holds a plain pointer to Impl, so it must be joined before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

SingleIdentityAgent::~SingleIdentityAgent() {
  // Makes the thread's pending read return end of stream; without it the join could wait forever.
  // The descriptors are closed only after the join, so the thread never uses a closed one.
  if (impl_->theirs >= 0) ::shutdown(impl_->theirs, SHUT_RDWR);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->ours >= 0) ::close(impl_->ours);
  if (impl_->theirs >= 0) ::close(impl_->theirs);
}

int SingleIdentityAgent::libssh_fd() const { return impl_->theirs; }

}  // namespace brackmoor::ssh
