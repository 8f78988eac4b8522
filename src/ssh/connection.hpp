// The connection loop: one thread per SSH connection owns its libssh session and every channel on
// it, and nothing else ever calls libssh on that session. Commands never block on the network: they
// post a request to the loop and co_await its completion, which resumes them on their own executor.
//
// What other modules use:
//   Connection      an authenticated connection (made by `connect_and_auth`, src/ssh/auth.hpp).
//     open_exec(cmd)              a channel running one command line
//     open_subsystem(name)        a channel speaking a subsystem ("sftp")
//     open_shell(cols, rows)      a channel with a "xterm-256color" pseudo-terminal and the login shell
//     disconnect()                sends the disconnect message and ends the loop
//   A refused channel, exec, subsystem, pty or shell request fails the open with libssh's text.
//   Once the connection is gone (disconnected, lost, keepalives unanswered), every open fails with
//   the text of what ended it, and every channel reports `closed`.
//
//   SshChannel      one channel, also a ByteStream for protocol engines (SFTP, SCP, tar streams).
//     next()                      the next message in arrival order: data, extended data (stderr),
//                                 eof (once), then closed forever. One reader at a time.
//     read_some()                 ByteStream view: channel data only; extended data is kept aside
//                                 for `take_stderr()`; 0 at end of file or close.
//     write_all(), close_write()  data (waiting for window space) and EOF, kept in call order
//     change_window(cols, rows), close(), send_close()
//     exit_status()               the last exit status the server reported, once it has
//   Dropping the last reference to a channel frees it on the loop (closing it if still open).
//
// Flow control: each channel has a bounded inbound buffer. While it is full the loop stops reading
// that channel, so the SSH window closes and the server waits; nothing grows with a transfer's size.
// Bulk channels (exec, subsystem) read with a large count, which lets libssh grow the window for
// fast downloads; shells read in small pieces so a slow page is felt early.
//
// Keepalive: after 30 s without a byte from the server a keepalive request goes out; at the fourth
// silent interval the connection is given up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "outcome.hpp"
#include "stream.hpp"

struct ssh_session_struct;

namespace brackmoor::ssh {

struct ChannelEvent {
  enum class Kind { data, extended_data, eof, closed };
  Kind kind;
  std::vector<std::uint8_t> bytes;  // data and extended_data only; never empty for them
};

class Connection;
struct ChannelState;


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
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ChannelState> state_;
  // read_some() leftovers; reader side only.
  std::vector<std::uint8_t> partial_;
  std::size_t partial_offset_ = 0;
  std::vector<std::uint8_t> stderr_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over an authenticated session and starts its loop thread.
  static std::shared_ptr<Connection> adopt(ssh_session_struct* session);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  boost::asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_exec(const std::string& command);
  boost::asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_subsystem(const std::string& name);
  boost::asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_shell(std::uint32_t cols, std::uint32_t rows);
  // Completes once the disconnect message has been handed to the socket (or the connection was
  // already gone). Every channel ends with it.
  boost::asio::awaitable<void> disconnect();

  // At application shutdown, before the runtime's executors go: ends every connection's loop at
  // once, without completing anything that still waits on one.
  static void shutdown_all();

  // "host:port" of the server, as the connection was made, for messages.
  const std::string& peer() const { return peer_; }

  class Loop;

 private:
  friend class SshChannel;
  explicit Connection(ssh_session_struct* session);

  std::string peer_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace brackmoor::ssh
