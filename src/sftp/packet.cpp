/*
 * Turns SFTP packets into structs and back. A Decoder moves a cursor over the bytes and keeps a
 * sticky failure flag, so the decode functions can read several fields in a row and test ok() once
 * afterwards. An Encoder appends straight to the caller's vector, and its finish() must come last
 * because the length is not known before. parse_reply splits type and id from a reply and leaves
 * the payload for the decoder of that type. Its payload and the span from decode_data point into
 * the packet's own bytes, so that buffer must outlive them.
 */
#include "sftp/packet.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>

namespace brackmoor::sftp {

bool Decoder::take(std::size_t n) {
  // pos_ never passes the end, so the subtraction cannot wrap, while pos_ + n could for a huge n.
  // With 10 bytes and pos_ at 8, take(4) compares 2 < 4 and fails, leaving pos_ where it was.
  if (!ok_ || bytes_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t Decoder::u8() {
  if (!take(1)) return 0;
  return bytes_[pos_++];
}

std::uint32_t Decoder::u32() {
  if (!take(4)) return 0;
  const auto* p = bytes_.data() + pos_;
  pos_ += 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t Decoder::u64() {
  // Two statements fix the order of the reads; inside one expression the compiler could read the
  // low half first.
  std::uint64_t hi = u32();
  std::uint64_t lo = u32();
  return (hi << 32) | lo;
}

std::string_view Decoder::string() {
  std::uint32_t n = u32();
  // If the length itself could not be read, n is 0, but take(0) still fails because ok_ is already
  // false.
  if (!take(n)) return {};
  std::string_view s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  pos_ += n;
  return s;
}

// The vector may already hold earlier packets, so start_ marks where this one begins; the zero
// holds the place of the length.
Encoder::Encoder(std::vector<std::uint8_t>& out, std::uint8_t type) : out_(out), start_(out.size()) {
  u32(0);
  u8(type);
}

Encoder& Encoder::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

Encoder& Encoder::u32(std::uint32_t v) {
  std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  out_.insert(out_.end(), b, b + 4);
  return *this;
}

Encoder& Encoder::u64(std::uint64_t v) {
  u32(std::uint32_t(v >> 32));
  return u32(std::uint32_t(v));
}

Encoder& Encoder::string(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}

Encoder& Encoder::bytes(std::span<const std::uint8_t> b) {
  u32(static_cast<std::uint32_t>(b.size()));
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

Encoder& Encoder::attrs(const Attributes& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // The pair shares one flag, so a uid without a gid, or the reverse, is left out; the two times
  // follow the same rule.
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrAcModTime;
  u32(flags);
  if (flags & kAttrSize) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (flags & kAttrPermissions) u32(*a.permissions);
  if (flags & kAttrAcModTime) u32(*a.atime).u32(*a.mtime);
  return *this;
}

void Encoder::finish() {
  // The length does not count its own four bytes: a packet with a type and one u32 takes 9 bytes,
  // so n is 5. Everything from start_ to the vector's end is counted, so nothing else may be
  // appended before this call.
  auto n = static_cast<std::uint32_t>(out_.size() - start_ - 4);
  out_[start_] = std::uint8_t(n >> 24);
  out_[start_ + 1] = std::uint8_t(n >> 16);
  out_[start_ + 2] = std::uint8_t(n >> 8);
  out_[start_ + 3] = std::uint8_t(n);
}

outcome<Reply> parse_reply(std::span<const std::uint8_t> packet) {
  Decoder d(packet);
  Reply r;
  r.type = d.u8();
  r.id = d.u32();
  if (!d.ok()) return fail(kTruncated);
  // ok() has shown that five bytes exist, which subspan(5) requires; a packet of exactly five
  // gives an empty payload.
  r.payload = packet.subspan(5);
  return r;
}

// Fields must be read in this order, the one Encoder::attrs writes. On false, `a` may hold zeros
// from failed reads and should be discarded.
bool decode_attrs(Decoder& d, Attributes& a) {
  std::uint32_t flags = d.u32();
  if (flags & kAttrSize) a.size = d.u64();
  if (flags & kAttrUidGid) {
    a.uid = d.u32();
    a.gid = d.u32();
  }
  if (flags & kAttrPermissions) a.permissions = d.u32();
  if (flags & kAttrAcModTime) {
    a.atime = d.u32();
    a.mtime = d.u32();
  }
  if (flags & kAttrExtended) {
    // Each pair takes at least eight bytes, so a huge count ends at the packet's end, not in a long loop.
    std::uint32_t count = d.u32();
    for (std::uint32_t i = 0; i < count && d.ok(); ++i) {
      // Read only to move the cursor, so that a following name entry starts at the right byte.
      d.string();
      d.string();
    }
  }
  return d.ok();
}

outcome<Attributes> decode_attrs_payload(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  Attributes a;
  if (!decode_attrs(d, a)) return fail(kTruncated);
  return a;
}

outcome<Status> decode_status(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  Status s;
  s.code = d.u32();
  if (!d.ok()) return fail(kTruncated);
  // The message and language tag are required by the protocol, but some servers leave them out.
  if (d.remaining() > 0) {
    auto msg = d.string();
    // A damaged message does not fail the decode: the code is already known, and the message stays
    // empty.
    if (d.ok()) s.message = utf8_lossy(msg);
  }
  return s;
}

outcome<std::string> decode_handle(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  auto h = d.string();
  if (!d.ok()) return fail(kTruncated);
  return std::string(h);
}

outcome<std::span<const std::uint8_t>> decode_data(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  auto data = d.string();
  if (!d.ok()) return fail(kTruncated);
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

outcome<std::vector<NameEntry>> decode_names(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  std::uint32_t count = d.u32();
  // Each name takes at least twelve bytes: never reserve for more than the packet can hold.
  if (!d.ok() || count > d.remaining() / 12) return fail(kTruncated);
  std::vector<NameEntry> names;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    NameEntry e;
    // Copied, so the entries do not depend on the packet's buffer. A failure in either string is
    // caught by decode_attrs below, since the flag is sticky.
    e.name = std::string(d.string());
    e.longname = std::string(d.string());
    if (!decode_attrs(d, e.attrs)) return fail(kTruncated);
    names.push_back(std::move(e));
  }
  return names;
}

outcome<Version> decode_version(std::span<const std::uint8_t> packet) {
  Decoder d(packet);
  // An empty packet reads as type 0 and is therefore reported as unexpected, not as truncated.
  if (d.u8() != kVersion) return fail(kUnexpectedPacket);
  Version v;
  v.version = d.u32();
  if (!d.ok()) return fail(kTruncated);
  while (d.remaining() > 0) {
    auto name = d.string();
    auto data = d.string();
    // Leftover bytes that do not form a whole name and data pair fail the decode.
    if (!d.ok()) return fail(kTruncated);
    v.extensions.emplace_back(std::string(name), std::string(data));
  }
  return v;
}

outcome<Limits> decode_limits(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  Limits l;
  l.max_packet = d.u64();
  l.max_read = d.u64();
  l.max_write = d.u64();
  l.max_handles = d.u64();
  if (!d.ok()) return fail(kTruncated);
  return l;
}

bool is_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string status_name(std::uint32_t code) {
  // The position is the code, so the order must follow StatusCode: 8 gives "Operation
  // unsupported", 9 gives "Unknown status 9".
  static constexpr const char* names[] = {"Ok", "Eof", "No such file", "Permission denied", "Failure",
                                          "Bad message", "No connection", "Connection lost",
                                          "Operation unsupported"};
  if (code < std::size(names)) return names[code];
  return fmt::format("Unknown status {}", code);
}

std::string status_text(const Status& s) { return status_name(s.code) + ": " + s.message; }

}  // namespace brackmoor::sftp
