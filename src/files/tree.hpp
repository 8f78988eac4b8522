// Folder trees and copies: `fs_download_tree`, `fs_upload_tree` and `fs_copy`. Every transfer but a
// copy within one server is a tar stream through the stream pipe (pipe/pipe): tar writes the
// archive of the items at the source and a second tar unpacks it in the target folder. A copy
// within one server is one `cp -a` there.
//
// Every stream that comes from a server passes the member filter (pipe/tar_filter) on its way, so
// only the requested items reach the unpacking tar, never through a link. Every stream, here or on a
// server, unpacks into a staging folder inside the target that is moved into place once the whole
// stream has succeeded, without following anything already in the target (files/tree_staging): the
// filter alone cannot keep a tar from following a link the target already holds (BusyBox's does).
// Every unpacking tar gets the requested names as its member list and never restores the archive's
// owners (a root login would otherwise hand files to whatever uid the archive names).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/host.hpp"
#include "base/outcome.hpp"
#include "pipe/pipe.hpp"
#include "servers/state.hpp"

namespace brackmoor::files {

// The items `remotes` (one parent folder) of the session into the local folder `local_dir`, which is
// made with its parents when missing. Progress against the server's `du` estimate.
boost::asio::awaitable<outcome<void>> download_tree(boost::asio::thread_pool& pool, const Session& session,
                                                    const std::vector<std::string>& remotes,
                                                    const std::string& local_dir, std::shared_ptr<Channel> progress);
// The local items `locals` (one parent folder) into the session's folder `remote_dir`. Progress
// against the size of the local trees.
boost::asio::awaitable<outcome<void>> upload_tree(boost::asio::thread_pool& pool, const Session& session,
                                                  const std::vector<std::string>& locals,
                                                  const std::string& remote_dir, std::shared_ptr<Channel> progress);
// The items `paths` of `src` into the folder `dst_dir` of `dst`: one `cp -a` there when both sessions
// reach the same saved server (one progress message once it succeeded), else a tar stream from one
// connection to the other.
boost::asio::awaitable<outcome<void>> copy_tree(const Session& src, const std::vector<std::string>& paths,
                                                const Session& dst, const std::string& dst_dir,
                                                std::shared_ptr<Channel> progress);

struct SplitPaths {
  std::string parent;
  std::vector<std::string> names;
};

// The one parent folder of every path and each item's name, in order.
outcome<SplitPaths> split_common_parent(const std::vector<std::string>& paths);
std::string tar_create_command(const std::string& parent, const std::vector<std::string>& names);
// The remote command line that unpacks the items `names` of a stream into `dir`.
std::string tar_extract_command(const std::string& dir, const std::vector<std::string>& names);
// The local tar that unpacks a stream into `dir`.
pipe::LocalCommand local_tar_extract(const std::string& dir);
// The byte estimate of `du -sk` on the server; 0 when it cannot be run.
boost::asio::awaitable<std::uint64_t> remote_du_total(ssh::Connection& connection, const std::vector<std::string>& paths);
// The size of the local trees, links counted as themselves; unreadable entries are skipped.
std::uint64_t local_tree_size(const std::vector<std::string>& paths);

}  // namespace brackmoor::files
