// Large SFTP uploads spread over several SFTP channels of the same connection. A server gives each
// channel its own window (sshd: 2 MiB), which bounds a single channel at one window per round trip;
// each extra channel runs its own `sftp-server`, and all of them write their parts of the file at
// offsets. `upload_file` (files/transfer) uses this for files of `kStripeThreshold` and more.
//
// A session's uploads hold at most `kMaxExtraChannels` extra channels at once, so terminals and
// commands keep room within the server's MaxSessions; an open the server refuses leaves the upload
// with the channels it has (the session's own client at least). Extra channels close when their
// upload ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/chunks.hpp"
#include "base/outcome.hpp"

namespace brackmoor {
namespace sftp { class Client; }
namespace ssh { class Connection; }
}  // namespace brackmoor

namespace brackmoor::files {

class LocalFile;

inline constexpr std::uint64_t kStripeThreshold = 16u << 20;
inline constexpr std::size_t kMaxExtraChannels = 3;
// What one channel takes at a time: a shared cursor hands these out, so a slower channel takes fewer.
inline constexpr std::uint64_t kStripeBlock = 4u << 20;

// The extra channels of one session. Thread-safe: uploads on any worker share it.
class SftpStripes {
 public:
  // Extra clients lent to one upload; dropping them closes their channels and gives the room back.
  class Lease {
   public:
    Lease(std::shared_ptr<SftpStripes> owner, std::vector<std::shared_ptr<sftp::Client>> clients);
    ~Lease();
    Lease(Lease&&) = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    const std::vector<std::shared_ptr<sftp::Client>>& clients() const { return clients_; }

   private:
    std::shared_ptr<SftpStripes> owner_;
    std::vector<std::shared_ptr<sftp::Client>> clients_;
  };

  // Up to `want` extra clients on `connection`, opened at once; fewer when the session's uploads hold
  // the rest of the room or the server refuses (never a failure: the caller has its own client).
  static boost::asio::awaitable<Lease> open(std::shared_ptr<SftpStripes> self, ssh::Connection& connection,
                                            std::size_t want, std::chrono::milliseconds request_timeout);

 private:
  std::size_t reserve(std::size_t want);
  void give_back(std::size_t count);

  std::mutex m_;
  // `m_` guards `in_use_`.
  std::size_t in_use_ = 0;
};

// Writes `size` bytes of `local` to `remote` over `main` and the extra clients: `main` opens (creating
// and truncating) first, the others open it for writing. Progress is one rising count of bytes sent.
// Failures read as a single-channel upload's: "{remote}: {text}" when `main` cannot open, else the
// first failing part's text alone; the other parts stop at once.
boost::asio::awaitable<outcome<void>> striped_upload(sftp::Client& main,
                                                     const std::vector<std::shared_ptr<sftp::Client>>& extra,
                                                     std::shared_ptr<LocalFile> local, std::uint64_t size,
                                                     const std::string& remote, const ProgressFn& progress);

}  // namespace brackmoor::files
