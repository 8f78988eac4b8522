// Until the SFTP client is built, every session runs in shell mode.
#include "sftp/client.hpp"

namespace brackmoor::sftp {

boost::asio::awaitable<outcome<std::shared_ptr<Client>>> open_client(boost::asio::any_io_executor,
                                                                     std::shared_ptr<ByteStream>,
                                                                     std::chrono::milliseconds) {
  co_return fail("SFTP client is not implemented yet");
}

}  // namespace brackmoor::sftp
