// The member filter for tar streams that come from a server (tree downloads and copies between two
// servers). A server is not trusted to send only what was asked, and the unpacking tar writes every
// member it receives and follows links already in its target, so every member is checked here, in
// our own process, before any byte of it reaches the unpacking end:
//
// - its name, once "." parts and repeated slashes are dropped, lies at or under one of the requested
//   top-level names; absolute names and ".." parts are refused;
// - every folder above it is a folder member earlier in the same stream, so the unpacking tar has
//   made (or replaced) that folder itself and nothing is ever written through a link, neither one
//   from the stream nor one already in the target;
// - it is a regular file, a folder, a symbolic link, or a hard link to an earlier file member of the
//   same stream; device nodes, FIFOs and every other kind are refused;
// - a name never changes its kind within the stream.
//
// A symbolic link whose target is absolute or climbs out of the requested items is left out (the
// stream goes on without it), as rsync's --safe-links does: an absolute target names a path of the
// server, not of the machine the tree arrives on, and a link left pointing out of the tree would
// steer a later write into it (a single-file download onto its name, for one) to that place.
// A ".." after a name leaves the link out too (it would climb out of whatever that name is, another
// link perhaps), so every link kept leads into the items, also through the other links kept.
//
// The stream that leaves the filter is written anew in one plain form (ustar headers, a PAX header
// where a name or a size does not fit), holding only what was checked: the normalised names, the
// permission bits without setuid, setgid and sticky, the modification time, and no owners, xattrs
// or other extended records. The unpacking tar therefore never reads a header the filter did not
// read the same way. PAX (`x`, `g`) and GNU long-name (`L`, `K`) headers are read.
//
// The filter holds one header, one extended header (at most 1 MiB) and, for each member seen so far,
// its kind under a 128-bit digest of its name (the folder, hard-link and kind checks ask only whether
// a name came earlier and as what): about 60 bytes a member however long its name. Past
// kMaxMembers members the stream is refused. File contents pass straight through, so the memory a
// stream takes grows with neither its bytes nor its names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/outcome.hpp"
#include "pipe/pipe.hpp"

namespace brackmoor::pipe {

class TarFilter final : public StreamFilter {
 public:
  // Members one stream may hold: trees far larger than a file manager copies, at about 230 MiB of
  // checks at most.
  static constexpr std::uint64_t kMaxMembers = 4'000'000;

  explicit TarFilter(std::vector<std::string> top_names, std::uint64_t max_members = kMaxMembers);

  // Appends the checked form of the next piece of the stream to `out`. After a failure (a refused
  // member, named in the message, or a malformed stream) every further call fails the same way.
  outcome<void> pass(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override;
  // At the end of the stream: appends the end-of-archive blocks, or fails when the stream stopped
  // inside a member.
  outcome<void> end(std::vector<std::uint8_t>& out) override;

 private:
  enum class Kind : std::uint8_t { file, folder, symlink, hardlink };
  enum class Stage { header, meta, data, skip, padding, finished };
  // What a member header, with the extended headers before it, says.
  struct Member {
    char type = 0;
    std::string name;
    std::string link;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t mtime = 0;
    bool sparse = false;
  };

  outcome<void> on_header(const std::uint8_t* block, std::vector<std::uint8_t>& out);
  outcome<void> on_meta_done();
  outcome<void> on_member(Member member, std::vector<std::uint8_t>& out);
  outcome<std::string> check_member(const Member& member, Kind& kind);
  // The content of a header or member has been read: its padding comes next, if any.
  void after_content();
  std::optional<std::string> extended(const std::string& key) const;
  failure stop(std::string message);

  // A name's digest: SHA-256 cut to 128 bits, so no server can make two names meet.
  struct NameKey {
    std::uint64_t a = 0, b = 0;
    bool operator==(const NameKey&) const = default;
  };
  struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const { return static_cast<std::size_t>(k.a); }
  };
  static NameKey key_of(const std::string& name);

  std::vector<std::string> top_names_;
  std::uint64_t max_members_;
  std::unordered_map<NameKey, Kind, NameKeyHash> seen_;

  Stage stage_ = Stage::header;
  std::vector<std::uint8_t> block_;  // the header block being collected
  std::uint64_t remaining_ = 0;      // bytes left in the current stage
  std::uint64_t padding_ = 0;        // padding after the current data or meta content
  bool emit_padding_ = false;        // the padding of passed-through data is written anew

  char meta_type_ = 0;               // the extended header being collected: x, g, L or K
  std::string meta_;
  std::map<std::string, std::string> global_;  // from `g` headers, for every later member
  std::map<std::string, std::string> local_;   // from the `x` header, for the next member only
  std::optional<std::string> long_name_, long_link_;

  std::optional<std::string> failed_;
};

}  // namespace brackmoor::pipe
