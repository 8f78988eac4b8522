// SFTP v3 wire format: the packet types, attribute records, and a bounds-checked encoder/decoder.
// Every decoder reads only inside the packet it was given; a field that runs past the end makes the
// whole decode fail instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.hpp"

namespace brackmoor::sftp {

enum PacketType : std::uint8_t {
  kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kLstat = 7, kFstat = 8,
  kSetstat = 9, kFsetstat = 10, kOpendir = 11, kReaddir = 12, kRemove = 13, kMkdir = 14, kRmdir = 15,
  kRealpath = 16, kStat = 17, kRename = 18, kReadlink = 19, kSymlink = 20,
  kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105,
  kExtended = 200, kExtendedReply = 201,
};

enum StatusCode : std::uint32_t {
  kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4, kBadMessage = 5,
  kNoConnection = 6, kConnectionLost = 7, kOpUnsupported = 8,
};

enum AttrFlags : std::uint32_t {
  kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrAcModTime = 0x8, kAttrExtended = 0x80000000u,
};

// One attribute record; every field is optional on the wire. v3 carries no owner or group names,
// so `owner` and `group` stay empty unless a caller fills them.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::string> owner;
  std::optional<std::string> group;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  // A folder only when the permissions are present and say so.
  bool is_dir() const { return permissions && (*permissions & 0xF000u) == 0x4000u; }
};

// One name of a NAME reply. `name` holds the server's bytes as they came (not necessarily UTF-8).
struct NameEntry {
  std::string name;
  std::string longname;
  Attributes attrs;
};

struct Status {
  std::uint32_t code = 0;
  std::string message;  // the server's text, made valid UTF-8
};

struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};

// The answer to "limits@openssh.com"; 0 means the server names no limit.
struct Limits {
  std::uint64_t max_packet = 0;
  std::uint64_t max_read = 0;
  std::uint64_t max_write = 0;
  std::uint64_t max_handles = 0;
};

// A reply as the reader hands it over: the bytes after the length field.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::span<const std::uint8_t> payload;  // after type and id
};

// Reads big-endian fields; once a read runs past the end every later read yields zero and ok() is false.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view string();  // a length-prefixed string, viewed in place
  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }

 private:
  bool take(std::size_t n);
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Appends one packet (length, type, fields) to `out`; the length is filled in by finish().
class Encoder {
 public:
  Encoder(std::vector<std::uint8_t>& out, std::uint8_t type);
  Encoder& u8(std::uint8_t v);
  Encoder& u32(std::uint32_t v);
  Encoder& u64(std::uint64_t v);
  Encoder& string(std::string_view s);
  Encoder& bytes(std::span<const std::uint8_t> b);  // length-prefixed
  Encoder& attrs(const Attributes& a);
  void finish();

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
};

inline constexpr const char* kTruncated = "truncated packet";
inline constexpr const char* kUnexpectedPacket = "Unexpected packet";

outcome<Reply> parse_reply(std::span<const std::uint8_t> packet);
bool decode_attrs(Decoder& d, Attributes& out);
outcome<Attributes> decode_attrs_payload(std::span<const std::uint8_t> payload);
outcome<Status> decode_status(std::span<const std::uint8_t> payload);
outcome<std::string> decode_handle(std::span<const std::uint8_t> payload);
outcome<std::span<const std::uint8_t>> decode_data(std::span<const std::uint8_t> payload);
outcome<std::vector<NameEntry>> decode_names(std::span<const std::uint8_t> payload);
outcome<Version> decode_version(std::span<const std::uint8_t> packet);  // the whole packet, type first
outcome<Limits> decode_limits(std::span<const std::uint8_t> payload);

// False for "." and "..", and for names no entry of a folder can have: empty, or holding "/" or NUL
// (a hostile server could point the page outside the folder, or back at it).
bool is_entry_name(std::string_view name);

// "No such file", "Permission denied", ...; the name of a code outside the protocol's list names it.
std::string status_name(std::uint32_t code);
// The status name, ": " and the server's message: the text a failed request reads as.
std::string status_text(const Status& s);


}  // namespace brackmoor::sftp
