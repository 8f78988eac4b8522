// Interactive shells: one PTY shell channel per terminal pane. The channel's reading side belongs to
// the shell's output pump, which forwards every chunk to the page and ends with one empty message;
// the writing side is the `ShellWriter` shared by the shell table and the commands using it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::ssh {

class ShellWriter {
 public:
  explicit ShellWriter(std::shared_ptr<SshChannel> channel) : channel_(std::move(channel)) {}
  boost::asio::awaitable<outcome<void>> write(std::span<const std::uint8_t> data) { return channel_->write_all(data); }
  boost::asio::awaitable<outcome<void>> resize(std::uint32_t cols, std::uint32_t rows) {
    return channel_->change_window(cols, rows);
  }
  void close() { channel_->close(); }

 private:
  std::shared_ptr<SshChannel> channel_;
};

}  // namespace brackmoor::ssh
