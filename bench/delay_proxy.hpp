// A loopback TCP proxy for the benchmarks that holds every byte for a fixed time in each direction,
// so a round trip through it takes twice that (a long link without a slow one: nothing else limits
// the bytes). Clients connect to port(); each connection gets one to the target port. Two threads
// per direction: one reads and stamps, one writes what is due.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.hpp"

namespace bench {

class DelayProxy {
 public:
  DelayProxy(std::uint16_t target_port, std::chrono::milliseconds delay) : target_(target_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) std::abort();
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~DelayProxy() {
    (void)!::write(stop_[1], "x", 1);
    acceptor_.join();
    {
      std::lock_guard lock(m_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::chrono::milliseconds delay() const { return delay_; }
  // CPU seconds its forwarding threads have used so far (each adds its own after every step), so
  // that a cell through the proxy can leave the link's share out of the client's.
  double cpu_seconds() const { return static_cast<double>(cpu_ns_.load()) / 1e9; }

 private:
  using Clock = std::chrono::steady_clock;

  // Adds what the calling thread has used since the last call to the proxy's total.
  class CpuShare {
   public:
    explicit CpuShare(std::atomic<long long>& total) : total_(total) {}
    ~CpuShare() { add(); }
    void add() {
      auto now = static_cast<long long>(thread_cpu_seconds() * 1e9);
      total_ += now - last_;
      last_ = now;
    }

   private:
    std::atomic<long long>& total_;
    long long last_ = static_cast<long long>(thread_cpu_seconds() * 1e9);
  };

  struct Pipe {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::vector<char>>> chunks;
    bool ended = false;
  };

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      int one = 1;
      for (int fd : {client, server}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(m_);
      fds_.push_back(client);
      fds_.push_back(server);
      forward(client, server);
      forward(server, client);
    }
  }

  // Called with `m_` held.
  void forward(int from, int to) {
    auto pipe = std::make_shared<Pipe>();
    threads_.emplace_back([this, pipe, from] {
      CpuShare share(cpu_ns_);
      std::vector<char> buf(256 * 1024);
      for (;;) {
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n <= 0) break;
        std::lock_guard lock(pipe->m);
        pipe->chunks.emplace_back(Clock::now() + delay_, std::vector<char>(buf.begin(), buf.begin() + n));
        pipe->cv.notify_one();
        share.add();
      }
      share.add();
      std::lock_guard lock(pipe->m);
      pipe->ended = true;
      pipe->cv.notify_one();
    });
    threads_.emplace_back([this, pipe, to] {
      CpuShare share(cpu_ns_);
      for (;;) {
        std::unique_lock lock(pipe->m);
        pipe->cv.wait(lock, [&] { return pipe->ended || !pipe->chunks.empty(); });
        if (pipe->chunks.empty()) break;
        auto due = pipe->chunks.front().first;
        if (Clock::now() < due) {
          pipe->cv.wait_until(lock, due);
          continue;
        }
        auto chunk = std::move(pipe->chunks.front().second);
        pipe->chunks.pop_front();
        lock.unlock();
        for (std::size_t off = 0; off < chunk.size();) {
          ssize_t n = ::write(to, chunk.data() + off, chunk.size() - off);
          if (n <= 0) return;
          off += static_cast<std::size_t>(n);
        }
        share.add();
      }
      ::shutdown(to, SHUT_WR);
    });
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex m_;
  // `m_` guards the two lists below.
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::atomic<long long> cpu_ns_{0};
};

// An OpenSSH client's command line (from SshServer::openssh_client) sent through a proxy: the port
// is the proxy's, and the host key is looked up under the real server's name.
inline std::vector<std::string> through_proxy(std::vector<std::string> args, std::uint16_t real_port,
                                              std::uint16_t proxy_port) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-p" || args[i] == "-P") args[i + 1] = std::to_string(proxy_port);
  args.insert(args.begin() + 1, {"-o", "HostKeyAlias=[127.0.0.1]:" + std::to_string(real_port)});
  return args;
}

}  // namespace bench
