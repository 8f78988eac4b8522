// The SCP halves on a new exec channel of a session's connection.
#include "base/quote.hpp"
#include "scp/scp.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::scp {

using boost::asio::awaitable;

// The remote side runs the command through a shell, so the path is quoted to arrive as one
// argument.
awaitable<outcome<void>> scp_download(ssh::Connection& connection, const std::string& remote, ChunkWriter& local,
                                      const ProgressFn& progress, std::uint64_t& total) {
  BM_CO_TRY(auto channel, co_await connection.open_exec("scp -f " + shell_quote(remote)));
  auto result = co_await scp_receive(*channel, local, progress, total);
  // The result is held so that the channel is closed after a failed exchange as well as a good
  // one.
  channel->close();
  co_return result;
}

// The path is used twice: quoted in full for the sink's command, and unquoted in scp_send, which
// puts only its last name in the header.
awaitable<outcome<void>> scp_upload(ssh::Connection& connection, const std::string& remote, ChunkReader& local,
                                    std::uint64_t size, const ProgressFn& progress) {
  BM_CO_TRY(auto channel, co_await connection.open_exec("scp -t " + shell_quote(remote)));
  auto result = co_await scp_send(*channel, remote, local, size, progress);
  channel->close();
  co_return result;
}

}  // namespace brackmoor::scp
