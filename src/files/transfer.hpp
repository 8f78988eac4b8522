// Single files between the local disk and a session: `fs_download` and `fs_upload`, and the engines
// beneath them, which opening and editing reuse. With the session's SFTP client the bytes move
// through SFTP requests (the client keeps reads ahead and writes behind in flight); without it
// through the SCP exchange on the session's connection. Both go through `copy_chunks`.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/chunks.hpp"
#include "base/host.hpp"
#include "base/outcome.hpp"
#include "servers/state.hpp"

namespace brackmoor::files {

// Fills a temporary sibling of `local` and puts it in `local`'s place only when everything arrived;
// on failure `local` is as it was. Progress against the remote size goes to `progress` when given.
boost::asio::awaitable<outcome<void>> download_file(boost::asio::thread_pool& pool, const Session& session,
                                                    const std::string& remote, const std::string& local,
                                                    std::shared_ptr<Channel> progress);

boost::asio::awaitable<outcome<void>> upload_file(boost::asio::thread_pool& pool, const Session& session,
                                                  const std::string& local, const std::string& remote,
                                                  const ProgressFn& progress);

}  // namespace brackmoor::files
