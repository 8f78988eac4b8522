// Channels of a connection: `SshChannel`, what protocol engines and commands hold, and
// `ChannelState`, the channel as its loop and its reader share it.
//
//   SshChannel      one channel, also a ByteStream for protocol engines (SFTP, SCP, tar streams).
//     next()                      the next message in arrival order: data, extended data (stderr),
//                                 eof (once), then closed forever. One reader at a time.
//     read_some()                 ByteStream view: channel data only; extended data is kept aside
//                                 (up to kStderrKept) for `take_stderr()`; 0 at end of file or close.
//     write_all(), close_write()  data (waiting for window space) and EOF, kept in call order
//     change_window(cols, rows), close(), send_close()
//     exit_status()               the last exit status the server reported, once it has
//   Dropping the last reference to a channel frees it on the loop (closing it if still open).
//
// Flow control: the loop reads each channel into chunks of the channel's own pool and hands them to
// the reader as they are, without a copy; the reader's consumer gives them back when done. While all
// of a channel's chunks are out the loop stops reading it, so the SSH window closes and the server
// waits; nothing grows with a transfer's size. Bulk channels (exec, subsystem) ask libssh for a large
// read count, which lets it grow the window for fast downloads; shells read in small pieces so a
// slow page is felt early.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/chunk_pool.hpp"
#include "base/outcome.hpp"
#include "base/stream.hpp"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_channel_callbacks_struct;

namespace brackmoor::ssh {

class Connection;
class Loop;

// Standard error is kept for the message it makes, never without a bound: a server can send it
// without end. The first kStderrKept bytes are kept; what comes after is read and dropped.
inline constexpr std::size_t kStderrKept = 1024 * 1024;
void keep_stderr(std::vector<std::uint8_t>& kept, std::span<const std::uint8_t> bytes);

struct ChannelEvent {
  enum class Kind { data, extended_data, eof, closed };
  Kind kind;
  Chunk bytes;  // data and extended_data only; never empty for them. Let go of it soon: the channel
                // reads on only while it has chunks to read into.
};

// How the loop reads a channel: into at most `chunks` chunks of `chunk_bytes` that the reader has
// not given back, asking libssh for `read_count` bytes whenever what it holds fits the chunk (libssh
// grows the channel's window to the count asked for, which is what fast downloads over long round
// trips need). With `only_whole`, what libssh holds is read whole or not at all, every time it
// holds something new (see interactive_reads).
struct ChannelReads {
  std::size_t chunk_bytes;
  std::size_t chunks;
  std::uint32_t read_count;
  bool only_whole = false;
};
// Exec channels: big chunks and a window of 16 MiB, until the connection's round trip is known
// (bulk_read_count).
ChannelReads bulk_reads();
// The read count of an exec channel on a connection whose channel opens take `round_trip` at the
// shortest: a window for about 335 MB/s over that round trip, 16 MiB from 50 ms on, and never below
// 2 MiB (what OpenSSH's own client grants). The window is also how far sshd may read the command's
// output ahead of what it has sent, and sshd grows that buffer in small steps, copying all of it into
// fresh pages at each step: while a stream begins and the socket is behind, a 16 MiB window kept it
// copying for seconds, and the stream at a few MB/s.
std::uint32_t bulk_read_count(std::chrono::nanoseconds round_trip);
// Subsystem (SFTP) channels: as bulk, with a window of 32 MiB for the read-ahead over long round trips.
ChannelReads sftp_reads();
// Shells: small reads, always of all that libssh holds, so that what waits for a slow page is
// libssh's own window (1.28 MB) and at most one window's worth in chunks, never more.
ChannelReads interactive_reads();

// One channel as both sides see it. The libssh channel and the order of writes belong to the loop
// thread; what has arrived and how the channel ended are shared with its reader under `m_`.
class ChannelState {
 public:
  ChannelState(Loop& loop, ChannelReads reads);
  ~ChannelState();
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  Loop& loop() const { return loop_; }

  // Loop thread only.
  // Makes the libssh channel and hooks up its callbacks; false when libssh cannot.
  bool attach(ssh_session_struct* session);
  ssh_channel_struct* channel() const { return ch_; }
  // Open as far as libssh knows: the channel takes one of the server's sessions.
  bool is_open() const;
  // Unhooks and frees the libssh channel (libssh closes it when still open).
  void free_channel();
  // Takes what libssh holds for this channel into free chunks, and wakes the reader when anything
  // changed. A chunk the reader gives back wakes the loop when it had run out.
  void read_available();
  // Sends a close when still open and tells the reader.
  void close_on_loop();
  // From the next read on, libssh is asked for this many bytes where it was asked for the read count.
  void set_read_count(std::uint32_t count) { read_count_ = count; }
  // The session is gone (and has freed the channel): ends the channel with `error`, answering its
  // reader's wake-up, which the caller runs or keeps.
  std::function<void()> lose(const std::string& error);
  // Writes and EOF run one at a time, in the order they were asked: each takes a ticket once and
  // waits until it is served.
  std::uint64_t take_ticket() { return next_ticket_++; }
  bool serving(std::uint64_t ticket) const { return serving_ == ticket; }
  void served() { ++serving_; }

  // Any thread.
  // Takes the next message, or registers `wake_reader` to be called when there may be one (an empty
  // `wake_reader` only looks). `ev` is written before the reader can be woken.
  bool take(std::optional<ChannelEvent>& ev, std::function<void()> wake_reader);
  std::optional<std::uint32_t> exit_status() const;
  std::optional<std::string> lost() const;

 private:
  static void record_exit_status(ssh_session_struct*, ssh_channel_struct*, int status, void* userdata);

  Loop& loop_;
  std::uint32_t read_count_;  // loop thread only
  const bool only_whole_;
  const std::shared_ptr<ChunkPool> pool_;

  // Loop thread only.
  ssh_channel_struct* ch_ = nullptr;
  std::unique_ptr<ssh_channel_callbacks_struct> callbacks_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;

  // `m_` guards the members below it: what the loop has read and the reader not taken yet, and how
  // the channel ended.
  mutable std::mutex m_;
  std::deque<ChannelEvent> inbound_;
  bool eof_ = false;
  bool eof_delivered_ = false;
  bool closed_ = false;
  std::optional<std::uint32_t> exit_status_;
  std::optional<std::string> lost_;
  std::function<void()> reader_;  // wakes the one reader waiting in next()
};

class SshChannel final : public ByteStream {
 public:
  SshChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state);
  ~SshChannel() override;
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  boost::asio::awaitable<outcome<ChannelEvent>> next();
  std::optional<std::uint32_t> exit_status() const;
  // The text that ended the connection under this channel, if it was lost rather than closed.
  std::optional<std::string> lost_error() const;

  boost::asio::awaitable<outcome<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  // Lends the chunk the loop read (as much of it as `scratch` could take) instead of copying it.
  boost::asio::awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch) override;
  boost::asio::awaitable<outcome<void>> write_all(std::span<const std::uint8_t> bytes) override;
  boost::asio::awaitable<outcome<void>> close_write() override;
  // Hands a close to the loop without waiting; the reader then sees `closed`.
  void close() override;
  // The same, awaiting the loop's answer.
  boost::asio::awaitable<outcome<void>> send_close();
  boost::asio::awaitable<outcome<void>> change_window(std::uint32_t cols, std::uint32_t rows);

  // Extended data that read_some() passed over. Belongs to the reader.
  std::vector<std::uint8_t> take_stderr();

 private:
  std::shared_ptr<Connection> connection_;  // keeps the loop alive
  std::shared_ptr<ChannelState> state_;
  // read_some() leftovers, or the chunk read_view() lent until the next read; reader side only.
  Chunk partial_;
  std::size_t partial_offset_ = 0;
  std::vector<std::uint8_t> stderr_;
};

}  // namespace brackmoor::ssh
