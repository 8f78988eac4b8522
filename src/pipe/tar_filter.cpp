/*
 * Checks a tar stream member by member and writes it anew for the destination, with fresh headers
 * and padding. `pass` takes input cut at arbitrary places and runs a state machine over it: it
 * gathers a header block or an extended record, or copies or drops contents counted down in
 * `remaining_`. A full header goes to `on_header`, which merges what `on_meta_done` saved, then to
 * `on_member`, which has it checked and appends the new header. `seen_` holds the accepted names,
 * so members are judged by those before them. The first failure sticks, and `end` must be the last
 * call.
 */
#include "pipe/tar_filter.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/utf8.hpp"

namespace brackmoor::pipe {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint64_t kMaxMeta = 1 << 20;          // one extended header or long name
constexpr std::uint64_t kMaxOctal11 = 077777777777;  // what an 11-digit octal field holds
constexpr std::size_t kMaxName = 4095;                // PATH_MAX less its NUL: no tar could unpack more

// Offsets and widths in a ustar header block.
struct Field {
  std::size_t at, width;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kLink{157, 100}, kMagic{257, 6}, kVersion{263, 2}, kPrefix{345, 155};

// A text that fills its field has no NUL, so the length stops at the width: a 100-byte name is
// read whole without running into the mode behind it.
std::string text_field(const std::uint8_t* block, Field f) {
  const char* p = reinterpret_cast<const char*>(block + f.at);
  return std::string(p, ::strnlen(p, f.width));
}

// Octal (leading blanks, digits, then a blank or NUL) or GNU base-256 (high bit of the first byte).
std::optional<std::int64_t> number_field(const std::uint8_t* block, Field f) {
  const std::uint8_t* p = block + f.at;
  if (p[0] & 0x80) {
    bool negative = p[0] & 0x40;
    std::uint64_t v = p[0] & 0x3f;
    for (std::size_t i = 1; i < f.width; ++i) {
      // With `v` below 2^55 the shift by 8 stays below 2^63. Leading zero bytes cost nothing, so a
      // 12-byte field can still hold 8 GiB: byte 7 is 2, the rest zero, which gives 2 * 2^32 =
      // 8,589,934,592.
      if (v >> 55) return std::nullopt;
      v = (v << 8) | p[i];
    }
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // Two's complement in the field's width: only the sign matters to us (a negative size is bad,
    // a negative time is clamped).
    return negative ? -1 : static_cast<std::int64_t>(v);
  }
  std::size_t i = 0;
  while (i < f.width && p[i] == ' ') ++i;
  std::uint64_t v = 0;
  for (; i < f.width && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
  }
  // Digits may fill the field to its last byte. A field without digits reads as 0, and "0000644"
  // with its NUL as 420.
  if (i < f.width && p[i] != ' ' && p[i] != '\0') return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The checksum field itself counts as eight blanks, 256 in all. An all-zero block therefore fails
// here (it stores 0 but sums to 256), which is why `on_header` looks for the end block first.
bool checksum_ok(const std::uint8_t* block) {
  auto stored = number_field(block, kChecksum);
  if (!stored) return false;
  std::int64_t unsigned_sum = 0, signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    bool in_field = i >= kChecksum.at && i < kChecksum.at + kChecksum.width;
    unsigned_sum += in_field ? ' ' : block[i];
    signed_sum += in_field ? ' ' : static_cast<std::int8_t>(block[i]);
  }
  // Some old writers summed signed bytes.
  return *stored == unsigned_sum || *stored == signed_sum;
}

// Digits alone, no sign or blank. Nineteen of them stay below 10^19 and so fit 64 bits without an
// overflow check in the loop.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "len key=value\n" records; false when one is malformed.
bool parse_records(std::string_view data, std::map<std::string, std::string>& into) {
  while (!data.empty()) {
    // NUL bytes may follow the last record, but nothing may follow them.
    if (data.front() == '\0') return data.find_first_not_of('\0') == std::string_view::npos;
    auto blank = data.find(' ');
    if (blank == std::string_view::npos) return false;
    auto len = decimal(data.substr(0, blank));
    // The length counts its own digits, the blank and the newline: in "12 path=a/b\n" it is 12,
    // the blank is at 2, and the record is the 8 bytes from 3 on. The lower bound keeps the
    // subtraction below from wrapping around.
    if (!len || *len <= blank + 1 || *len > data.size() || data[*len - 1] != '\n') return false;
    std::string_view record = data.substr(blank + 1, *len - blank - 2);
    // The first '=' ends the key, so a value may hold more of them, and newlines too, since the
    // length and not the newline ends a record.
    auto eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    // Only what the filter reads is kept, so global headers cannot pile up memory.
    std::string_view key = record.substr(0, eq);
    if (key.rfind("GNU.sparse.", 0) == 0) into["GNU.sparse"] = "1";
    else if (key == "path" || key == "linkpath" || key == "size" || key == "mtime")
      into[std::string(key)] = std::string(record.substr(eq + 1));
    data.remove_prefix(*len);
  }
  return true;
}

// The name without "." parts and repeated or trailing slashes; a failure says what is wrong.
outcome<std::vector<std::string>> name_parts(const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail("the name holds a NUL byte");
  if (name.size() > kMaxName) return fail("the name is longer than a path may be");
  if (!name.empty() && name.front() == '/') return fail("absolute name");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after the last slash is looked at too, even when it
  // is empty: "./a//b/" gives "a" and "b", while "." and "" give no parts and fail.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (part == "..") return fail("the name holds \"..\"");
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.empty()) return fail("empty name");
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Whether a link at `name` (normalised; every folder above it is a folder of the same stream) that
// points to `target` leads to a place at or under one of `tops`: relative, with ".." parts only at
// its start, and never above the top item it sits in unless it then names one of `tops`.
bool link_stays_inside(const std::string& name, const std::string& target, const std::vector<std::string>& tops) {
  if (target.empty() || target.front() == '/') return false;
  // For "top/sub/link" the depth is 2: "../x" climbs once and stays in "top", "../../x" climbs out
  // of it and passes if "x" is a top name, and three climbs always fail.
  std::size_t depth = static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));  // folders above it
  std::size_t up = 0;
  std::optional<std::string> first;  // the first name after the leading ".." parts
  std::size_t start = 0;
  while (start <= target.size()) {
    auto slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    std::string_view part(target.data() + start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after a name is resolved from wherever that name leads, possibly through another
      // link, so counting parts would no longer tell where the target ends up.
      if (first) return false;
      ++up;
    } else if (!first) {
      first = std::string(part);
    }
  }
  if (up < depth) return true;
  // A target without a name, such as "." for a link at the top, would be the folder that holds the
  // top items, so it fails.
  return up == depth && first && std::find(tops.begin(), tops.end(), *first) != tops.end();
}

const char* type_text(char type) {
  switch (type) {
    case '3': return "character device";
    case '4': return "block device";
    case '6': return "FIFO";
    case 'S': return "sparse file";
    case 'V': return "volume label";
    default: return nullptr;
  }
}

std::size_t digits(std::size_t n) {
  std::size_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// The length includes its own digits, so it is raised until it agrees with itself. A body of 98
// goes from 99 to 100 and settles at 101, because the third digit adds one more byte.
void pax_record(std::string& out, std::string_view key, std::string_view value) {
  std::size_t body = key.size() + value.size() + 3;  // blank, '=' and newline
  std::size_t len = body + 1;
  while (body + digits(len) != len) len = body + digits(len);
  out += fmt::format("{} {}={}\n", len, key, value);
}

// A longer text is cut at the field's width, and a shorter one leaves the rest of the field as it
// was; the callers rely on the block starting out as zeros.
void put_text(std::array<std::uint8_t, kBlock>& block, Field f, std::string_view s) {
  std::memcpy(block.data() + f.at, s.data(), std::min(s.size(), f.width));
}

// One digit less than the width, so the last byte keeps the block's zero as terminator: mode 0644
// becomes "0000644" and a NUL.
void put_octal(std::array<std::uint8_t, kBlock>& block, Field f, std::uint64_t v) {
  put_text(block, f, fmt::format("{:0{}o}", v, f.width - 1));
}

void put_size(std::array<std::uint8_t, kBlock>& block, std::uint64_t v) {
  if (v <= kMaxOctal11) return put_octal(block, kSize, v);
  block[kSize.at] = 0x80;  // base-256, as GNU tar writes sizes of 8 GiB and more
  // Filled from the last byte backwards; stopping before byte 0 keeps the base-256 mark.
  for (std::size_t i = kSize.width - 1; i > 0; --i, v >>= 8) block[kSize.at + i] = static_cast<std::uint8_t>(v & 0xff);
}

// Names and links over 100 bytes are cut here, so the caller must put a pax record with the full
// text in front. Owner and group are written as 0 whatever the source sent, and times before 1970
// become 0.
void append_header(std::vector<std::uint8_t>& out, std::string_view name, char type, std::uint32_t mode,
                   std::uint64_t size, std::int64_t mtime, std::string_view link) {
  std::array<std::uint8_t, kBlock> block{};
  put_text(block, kName, name);
  put_octal(block, kMode, mode);
  put_octal(block, kUid, 0);
  put_octal(block, kGid, 0);
  put_size(block, size);
  put_octal(block, kMtime, static_cast<std::uint64_t>(std::clamp<std::int64_t>(mtime, 0, kMaxOctal11)));
  block[kType.at] = static_cast<std::uint8_t>(type);
  put_text(block, kLink, link);
  put_text(block, kMagic, std::string_view("ustar\0", 6));
  put_text(block, kVersion, "00");
  // The field has to be blank while the sum is taken. The sum is at most 512 * 255 = 130,560,
  // octal 377000, so six digits are enough; a NUL and the last of these blanks follow them.
  std::memset(block.data() + kChecksum.at, ' ', kChecksum.width);
  unsigned sum = 0;
  for (auto b : block) sum += b;
  put_text(block, kChecksum, fmt::format("{:06o}", sum));
  block[kChecksum.at + 6] = '\0';
  out.insert(out.end(), block.begin(), block.end());
}

void append_zeros(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, 0); }

// 1000 bytes leave 488 in the last block and need 24 more; 1024 need none, which the outer
// remainder turns from 512 into 0.
std::uint64_t padding_of(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace

// Sixteen bytes of the SHA-256 digest stand for the name, so a key does not grow with the path.
// Callers must pass the joined parts from `name_parts`, or two spellings of one name would get
// different keys.
TarFilter::NameKey TarFilter::key_of(const std::string& name) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(name.data(), name.size(), md, &len, EVP_sha256(), nullptr);
  NameKey k;
  std::memcpy(&k.a, md, 8);
  std::memcpy(&k.b, md + 8, 8);
  return k;
}

// Top names are compared with a single part of a path, so one that contains a slash matches
// nothing.
TarFilter::TarFilter(std::vector<std::string> top_names, std::uint64_t max_members)
    : top_names_(std::move(top_names)), max_members_(max_members) {
  block_.reserve(kBlock);
}

// Moves on from contents that are used up; `padding_` must already be set for them. Skipping an
// empty padding stage keeps `remaining_` above 0 in the stages that count it down.
void TarFilter::after_content() {
  remaining_ = padding_;
  stage_ = padding_ > 0 ? Stage::padding : Stage::header;
}

// Keeps the message, so that later calls of `pass` and `end` repeat it instead of reading on.
failure TarFilter::stop(std::string message) {
  failed_ = message;
  stage_ = Stage::finished;
  return fail(std::move(message));
}

// A member's own record comes before a global one.
std::optional<std::string> TarFilter::extended(const std::string& key) const {
  if (auto it = local_.find(key); it != local_.end()) {
    if (it->second.empty()) return std::nullopt;  // an empty value unsets the global one
    return it->second;
  }
  if (auto it = global_.find(key); it != global_.end() && !it->second.empty()) return it->second;
  return std::nullopt;
}

outcome<void> TarFilter::pass(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  if (failed_) return fail(*failed_);
  // Each turn takes at least one byte or returns: the gathered block is never full here, and the
  // counting stages are entered only with `remaining_` above 0. A `break` leaves the switch, and
  // the loop goes on with the next stage.
  while (!in.empty()) {
    switch (stage_) {
      case Stage::finished:
        return outcome<void>{};  // what follows the end of the archive is not read
      case Stage::header: {
        std::size_t take = std::min(in.size(), kBlock - block_.size());
        block_.insert(block_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
        in = in.subspan(take);
        if (block_.size() < kBlock) break;
        auto done = on_header(block_.data(), out);
        block_.clear();
        if (!done) return done;
        break;
      }
      case Stage::meta: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), remaining_));
        meta_.append(reinterpret_cast<const char*>(in.data()), take);
        in = in.subspan(take);
        remaining_ -= take;
        if (remaining_ > 0) break;
        // The next stage is set before the record is read, because a failure there sets the stage
        // to finished and that must not be overwritten.
        after_content();
        if (auto done = on_meta_done(); !done) return done;
        break;
      }
      case Stage::data:
      case Stage::skip: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), remaining_));
        // Both stages count the source's bytes, but skipped contents do not reach the destination.
        if (stage_ == Stage::data) out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
        in = in.subspan(take);
        remaining_ -= take;
        if (remaining_ > 0) break;
        // The destination's padding is made here from zeros; the source's own padding bytes are
        // read and dropped in the next stage.
        if (emit_padding_) append_zeros(out, padding_);
        after_content();
        break;
      }
      case Stage::padding: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), remaining_));
        in = in.subspan(take);
        remaining_ -= take;
        if (remaining_ == 0) stage_ = Stage::header;
        break;
      }
    }
  }
  return outcome<void>{};
}

outcome<void> TarFilter::end(std::vector<std::uint8_t>& out) {
  if (failed_) return fail(*failed_);
  // A stream that stops exactly between two members is accepted even without an end block; a
  // partly gathered header or unread contents or padding are not.
  bool between_members = (stage_ == Stage::header && block_.empty()) || stage_ == Stage::finished;
  if (!between_members) return stop("malformed archive: the stream ends inside a member");
  stage_ = Stage::finished;
  failed_ = "malformed archive: data after the end";  // end() is the last call
  // The source's end blocks are not passed on, so the two zero blocks that close a tar archive are
  // written here.
  append_zeros(out, 2 * kBlock);
  return outcome<void>{};
}

outcome<void> TarFilter::on_header(const std::uint8_t* block, std::vector<std::uint8_t>& out) {
  // One zero block is enough to end the archive.
  if (std::all_of(block, block + kBlock, [](std::uint8_t b) { return b == 0; })) {
    stage_ = Stage::finished;
    return outcome<void>{};
  }
  if (!checksum_ok(block)) return stop("malformed archive: bad header checksum");
  auto size = number_field(block, kSize);
  if (!size || *size < 0) return stop("malformed archive: bad size in a header");
  char type = static_cast<char>(block[kType.at]);
  // These carry data for later members and are not members themselves: 'x' has records for the
  // next one, 'g' for all that follow, 'L' a long name and 'K' a long link target.
  if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
    if (static_cast<std::uint64_t>(*size) > kMaxMeta) return stop("malformed archive: extended header too large");
    meta_type_ = type;
    meta_.clear();
    stage_ = Stage::meta;
    remaining_ = static_cast<std::uint64_t>(*size);
    padding_ = padding_of(remaining_);
    // Without contents there is nothing for `pass` to count down, so the record is finished at
    // once.
    if (remaining_ > 0) return outcome<void>{};
    after_content();
    return on_meta_done();
  }

  Member m;
  m.type = type;
  m.name = text_field(block, kName);
  // Only POSIX ustar has the prefix field; GNU headers keep other data there.
  if (std::memcmp(block + kMagic.at, "ustar\0", 6) == 0) {
    std::string prefix = text_field(block, kPrefix);
    if (!prefix.empty()) m.name = prefix + "/" + m.name;
  }
  m.link = text_field(block, kLink);
  m.size = static_cast<std::uint64_t>(*size);
  auto mode = number_field(block, kMode);
  m.mode = mode ? static_cast<std::uint32_t>(*mode & 07777) : 0644;
  auto mtime = number_field(block, kMtime);
  m.mtime = mtime ? *mtime : 0;

  // Later assignments win: a GNU long name replaces the header's, and a pax record replaces both.
  if (long_name_) m.name = *long_name_;
  if (long_link_) m.link = *long_link_;
  if (auto v = extended("path")) m.name = *v;
  if (auto v = extended("linkpath")) m.link = *v;
  // This must be settled before `on_member`, which counts the contents by it; a wrong size would
  // make the next header be read from the wrong place.
  if (auto v = extended("size")) {
    auto parsed = decimal(*v);
    if (!parsed || *parsed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return stop("malformed archive: bad size in an extended header");
    m.size = *parsed;
  }
  if (auto v = extended("mtime")) {
    std::string_view s(*v);
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    // Fractions are dropped, so "12.75" is 12; a negative or unreadable time becomes 0.
    auto whole = decimal(s.substr(0, s.find('.')));
    m.mtime = !whole || negative ? 0 : static_cast<std::int64_t>(std::min<std::uint64_t>(*whole, kMaxOctal11));
  }
  m.sparse = extended("GNU.sparse").has_value();
  // These belonged to this member alone and must not reach the next one; `global_` stays.
  local_.clear();
  long_name_.reset();
  long_link_.reset();
  return on_member(std::move(m), out);
}

outcome<void> TarFilter::on_meta_done() {
  switch (meta_type_) {
    case 'L':
    case 'K': {
      // The stored name may end in NUL bytes, which would otherwise make `name_parts` refuse it.
      std::string name = meta_;
      while (!name.empty() && name.back() == '\0') name.pop_back();
      (meta_type_ == 'L' ? long_name_ : long_link_) = std::move(name);
      return outcome<void>{};
    }
    default:
      if (!parse_records(meta_, meta_type_ == 'g' ? global_ : local_))
        return stop("malformed archive: bad extended header");
      return outcome<void>{};
  }
}

// Returns the normalised name and sets `kind`, or says why the member is refused, which
// `on_member` turns into the end of the whole stream.
outcome<std::string> TarFilter::check_member(const Member& m, Kind& kind) {
  auto parts = name_parts(m.name);
  if (!parts) return std::move(parts).take_failure();
  if (std::find(top_names_.begin(), top_names_.end(), parts->front()) == top_names_.end())
    return fail("not under the requested items");
  switch (m.type) {
    case '0': case '\0': case '7': kind = Kind::file; break;
    case '5': kind = Kind::folder; break;
    case '2': kind = Kind::symlink; break;
    case '1': kind = Kind::hardlink; break;
    default: {
      const char* text = type_text(m.type);
      return fail(text ? std::string(text) : fmt::format("unsupported member type {}", static_cast<int>(m.type)));
    }
  }
  if (m.sparse) return fail("sparse file");
  std::string name = join(*parts, parts->size());
  // A folder has to come before what it holds, and a link cannot serve as one, so nothing is
  // unpacked through a link of this stream. A top item has no parent to look up.
  if (parts->size() > 1) {
    auto parent = seen_.find(key_of(join(*parts, parts->size() - 1)));
    if (parent == seen_.end() || parent->second != Kind::folder)
      return fail("its folder is not a folder earlier in the archive");
  }
  // A name may come again, as long as it does not change between folder and something else.
  if (auto earlier = seen_.find(key_of(name)); earlier != seen_.end() && (earlier->second == Kind::folder) != (kind == Kind::folder))
    return fail("the name came earlier as another kind of member");
  if (m.link.find('\0') != std::string::npos) return fail("the link target holds a NUL byte");
  if (m.link.size() > kMaxName) return fail("the link target is longer than a path may be");
  if (kind == Kind::hardlink) {
    // The target is normalised as member names are, so "./top/a" finds "top/a". One that cannot be
    // normalised counts as not found.
    auto target = name_parts(m.link);
    auto earlier = target ? seen_.find(key_of(join(*target, target->size()))) : seen_.end();
    if (earlier == seen_.end() || earlier->second == Kind::folder)
      return fail("hard link to a name that is not an earlier file in the archive");
  }
  return name;
}

outcome<void> TarFilter::on_member(Member m, std::vector<std::uint8_t>& out) {
  Kind kind = Kind::file;
  auto name = check_member(m, kind);
  if (!name) return stop(fmt::format("refused archive member \"{}\": {}", utf8_lossy(m.name), name.error()));
  // The link is not entered in `seen_`, so it does not count towards the limit.
  if (kind == Kind::symlink && !link_stays_inside(*name, m.link, top_names_)) {
    // Left out, as if the server had not sent it: its contents (a link has none) are skipped.
    remaining_ = m.size;
    padding_ = padding_of(m.size);
    emit_padding_ = false;
    stage_ = Stage::skip;
    if (remaining_ == 0) after_content();
    return outcome<void>{};
  }
  // A repeated name adds no entry, so it still passes once the limit is reached.
  if (seen_.size() >= max_members_ && !seen_.count(key_of(*name)))
    return stop(fmt::format("refused archive member \"{}\": more than {} members in the archive", utf8_lossy(m.name),
                            max_members_));
  seen_.emplace(key_of(*name), kind);

  std::string link;
  if (kind == Kind::hardlink) {
    auto target = name_parts(m.link);
    link = join(*target, target->size());
  } else if (kind == Kind::symlink) {
    link = m.link;  // kept as the server has it: a link is never followed on the way in
  }
  std::string header_name = kind == Kind::folder ? *name + "/" : *name;
  // Contents sent with a folder or link are skipped, so the new header must announce 0 bytes for
  // them.
  std::uint64_t size = kind == Kind::file ? m.size : 0;
  if (header_name.size() > kName.width || link.size() > kLink.width) {
    std::string records;
    // Tells the reader that the values are raw bytes and not UTF-8, so it has to come before them.
    if (!valid_utf8(header_name) || !valid_utf8(link)) pax_record(records, "hdrcharset", "BINARY");
    if (header_name.size() > kName.width) pax_record(records, "path", header_name);
    if (link.size() > kLink.width) pax_record(records, "linkpath", link);
    append_header(out, "././@PaxHeader", 'x', 0644, records.size(), m.mtime, "");
    out.insert(out.end(), records.begin(), records.end());
    append_zeros(out, padding_of(records.size()));
  }
  // Indexed by `Kind`, so the order must match the enum: file, folder, symbolic link, hard link.
  static constexpr char kTypes[] = {'0', '5', '2', '1'};
  // The mask drops the set-user-ID, set-group-ID and sticky bits.
  append_header(out, header_name, kTypes[static_cast<int>(kind)], m.mode & 0777, size, m.mtime, link);

  // Counted by the source's size even where the new header says 0, which keeps the reading in step
  // with the source's blocks.
  remaining_ = m.size;
  padding_ = padding_of(m.size);
  emit_padding_ = kind == Kind::file;
  stage_ = kind == Kind::file ? Stage::data : Stage::skip;
  if (remaining_ == 0) after_content();
  return outcome<void>{};
}

}  // namespace brackmoor::pipe
