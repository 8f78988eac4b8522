// The TCP socket we hand to libssh. libssh closes it on some paths only, so after freeing a session
// we close it ourselves, unless the descriptor number now names something else.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace brackmoor::ssh {

struct OwnedSocket {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;

  static OwnedSocket of(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return {fd, st.st_dev, st.st_ino};
  }

  void close_if_still_open() {
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::close(fd);
    fd = -1;
  }
};

}  // namespace brackmoor::ssh
