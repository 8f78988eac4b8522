// Our own SFTP v3 client, speaking over one byte stream (the session's "sftp" subsystem channel).
// Many requests of many commands are in flight at once on the session's one client; each request
// has its own time limit.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "outcome.hpp"
#include "stream.hpp"

namespace brackmoor::sftp {

class Client;

// Sends INIT and waits for VERSION within `request_timeout`, which then bounds every later request.
boost::asio::awaitable<outcome<std::shared_ptr<Client>>> open_client(boost::asio::any_io_executor executor,
                                                                     std::shared_ptr<ByteStream> stream,
                                                                     std::chrono::milliseconds request_timeout);

}  // namespace brackmoor::sftp
