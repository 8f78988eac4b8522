// The TCP socket we hand to libssh (SSH_OPTIONS_FD). libssh takes it in its first ssh_connect and
// from then on closes it itself (on a socket error, in ssh_silent_disconnect, in ssh_free), with one
// exception: ssh_disconnect forgets a descriptor handed in this way without closing it. So it is
// ours to close until libssh has taken it, and again right after an ssh_disconnect that found it
// open. The rule never looks at a descriptor libssh may have closed (its number may name another
// thread's file by then).
#pragma once

#include <unistd.h>

#include <libssh/libssh.h>

namespace brackmoor::ssh {

class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(int fd) : fd_(fd) {}

  // After an ssh_connect call: libssh holds the descriptor once its session reports it.
  void note_connect(ssh_session s) {
    if (fd_ >= 0 && ssh_get_fd(s) == fd_) taken_ = true;
  }
  // For a session that has not given it up: libssh closes it from here on.
  static OwnedSocket taken_by(ssh_session s) {
    OwnedSocket o(ssh_get_fd(s));
    o.taken_ = true;
    return o;
  }
  // ssh_disconnect, closing the descriptor when libssh still had it open.
  void disconnect(ssh_session s) {
    bool open = taken_ && fd_ >= 0 && ssh_get_fd(s) == fd_;
    ssh_disconnect(s);
    if (open) ::close(fd_);
    fd_ = -1;
  }
  // Once the session is freed without a disconnect: closes what libssh never took.
  void close_unless_taken() {
    if (fd_ >= 0 && !taken_) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool taken_ = false;
};

}  // namespace brackmoor::ssh
