// The classic SCP exchange, for single files on servers without SFTP: the remote `scp` runs on an
// exec channel in source mode ("scp -f", a download) or sink mode ("scp -t", an upload) and we speak
// the protocol over the channel's data. One plain file per exchange; no folders, times or modes
// beyond the fixed 0644 of an upload. Called by the single-file engines (files/transfer).
//
// The protocol halves work over any ByteStream, so they are tested against a local `scp -t`/`scp -f`.
// Failures of the protocol itself begin "scp: "; local read and write failures are their text alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/chunks.hpp"
#include "base/outcome.hpp"
#include "base/stream.hpp"

namespace brackmoor::ssh { class Connection; }

namespace brackmoor::scp {

// The longest status or control line kept; the rest of a longer line stays in the stream.
inline constexpr std::size_t kMaxLine = 65536;

// One line without its line feed, invalid UTF-8 replaced.
boost::asio::awaitable<outcome<std::string>> scp_read_line(ByteStream& stream);
// A status byte: 0 is success; anything else fails with "scp: " and its trimmed message line.
boost::asio::awaitable<outcome<void>> scp_read_ack(ByteStream& stream);

// Source mode, already started: fetches one file into `local`, setting `total` to the announced size
// before the first progress call.
boost::asio::awaitable<outcome<void>> scp_receive(ByteStream& stream, ChunkWriter& local,
                                                  const ProgressFn& progress, std::uint64_t& total);
// Sink mode, already started: delivers exactly `size` bytes of `local` under the last name of `remote`.
boost::asio::awaitable<outcome<void>> scp_send(ByteStream& stream, const std::string& remote,
                                               ChunkReader& local, std::uint64_t size,
                                               const ProgressFn& progress);

// The same on a new exec channel of `connection`; a channel that cannot be started fails in the SSH
// library's words.
boost::asio::awaitable<outcome<void>> scp_download(ssh::Connection& connection, const std::string& remote,
                                                   ChunkWriter& local, const ProgressFn& progress,
                                                   std::uint64_t& total);
boost::asio::awaitable<outcome<void>> scp_upload(ssh::Connection& connection, const std::string& remote,
                                                 ChunkReader& local, std::uint64_t size,
                                                 const ProgressFn& progress);

}  // namespace brackmoor::scp
