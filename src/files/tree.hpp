// Folder trees and copies: `fs_download_tree`, `fs_upload_tree` and `fs_copy`. Every transfer but a
// copy within one server is a tar stream through the stream pipe (pipe/pipe): tar writes the
// archive of the items at the source and a second tar unpacks it in the target folder. A copy
// within one server is one `cp -a` there.
//
// Every stream that comes from a server passes the member filter (pipe/tar_filter) on its way, so
// only the requested items reach the unpacking tar, never through a link. A download unpacks into a
// staging folder that is moved into place once the stream has succeeded (files/tree_staging). Every
// unpacking tar gets the requested names as its member list and never restores the archive's owners
// (a root login would otherwise hand files to whatever uid the archive names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"
#include "pipe/pipe.hpp"

namespace brackmoor::files {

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
