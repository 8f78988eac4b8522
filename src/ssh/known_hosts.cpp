#include "ssh/known_hosts.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "platform/paths.hpp"

namespace brackmoor::ssh {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

failure file_error(std::string text) { return fail(fmt::format("known_hosts error: {}", text)); }

failure write_error(int err) { return fail(fmt::format("could not write known_hosts: {}", errno_text(err))); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name the file is searched for, lower-cased as OpenSSH lower-cases the host it looks up (so a
// server saved as "LOCALHOST" finds the line written for "localhost", and hashed names agree).
std::string lookup_name(const std::string& host, std::uint16_t port) {
  std::string name = port == 22 ? host : fmt::format("[{}]:{}", host, port);
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  return name;
}

// A hashed hosts field, "|1|salt|hash", with a 20-byte salt. Like OpenSSH, the name is hashed with
// the field's salt and the result, written out again, must equal the whole field: a hashed entry
// is never one of a comma list.
bool hashed_field_matches(std::string_view field, std::string_view name) {
  if (!field.starts_with("|1|")) return false;
  const auto rest = field.substr(3);
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = base64_decode(rest.substr(0, bar));
  if (!salt || salt->size() != 20) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac.data(), &mac_len))
    return false;
  return field == fmt::format("|1|{}|{}", base64_encode(*salt), base64_encode({mac.data(), mac_len}));
}

// `*` (any run of characters, also none) and `?` (one character); everything else stands for
// itself. Tries each start of a `*` at most once, so long names and many stars stay cheap.
bool pattern_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The hosts field against the lower-cased lookup name, as OpenSSH reads it: a hashed field as a
// whole, otherwise comma-separated patterns compared without regard to letter case, where a match
// of a pattern negated with "!" makes the whole field not match.
bool hosts_field_matches(std::string_view field, std::string_view name) {
  if (field.starts_with('|')) return hashed_field_matches(field, name);
  bool positive = false;
  while (!field.empty()) {
    const bool negated = field.front() == '!';
    if (negated) field.remove_prefix(1);
    const auto comma = field.find(',');
    const auto pattern = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    // OpenSSH gives up on a list with a pattern this long, whatever came before it.
    if (pattern.size() >= 1023) return false;
    if (!pattern_matches(pattern, name)) continue;
    if (negated) return false;
    positive = true;
  }
  return positive;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// The field at the start of `rest`; `rest` moves past it and the blanks after it.
std::string_view take_field(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && !is_blank(rest[n])) ++n;
  const auto field = rest.substr(0, n);
  rest = skip_blanks(rest.substr(n));
  return field;
}

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The first string of the wire encoding, which names the key's type (for ECDSA with its curve).
std::optional<std::string> wire_string(const std::vector<std::uint8_t>& blob, std::size_t& pos) {
  if (blob.size() - pos < 4) return std::nullopt;
  const std::uint32_t len = (std::uint32_t{blob[pos]} << 24) | (std::uint32_t{blob[pos + 1]} << 16) |
                            (std::uint32_t{blob[pos + 2]} << 8) | std::uint32_t{blob[pos + 3]};
  pos += 4;
  if (blob.size() - pos < len) return std::nullopt;
  std::string s(blob.begin() + static_cast<std::ptrdiff_t>(pos), blob.begin() + static_cast<std::ptrdiff_t>(pos + len));
  pos += len;
  return s;
}

// Parses a public key in the wire encoding; the type name comes from the key itself.
outcome<std::pair<std::string, KeyPtr>> parse_key(const std::vector<std::uint8_t>& blob) {
  std::size_t pos = 0;
  auto type = wire_string(blob, pos);
  if (!type) return fail("the key is truncated");
  const auto kind = ssh_key_type_from_name(type->c_str());
  if (kind == SSH_KEYTYPE_UNKNOWN) return fail(fmt::format("unknown key type {}", *type));
  // The parser trusts the type we hand it, so the curve a key names must agree with its type.
  if (kind == SSH_KEYTYPE_ECDSA_P256 || kind == SSH_KEYTYPE_ECDSA_P384 || kind == SSH_KEYTYPE_ECDSA_P521) {
    auto curve = wire_string(blob, pos);
    if (!curve || *curve != type->substr(11)) return fail(fmt::format("the {} key names another curve", *type));
  }
  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_base64(base64_encode(blob).c_str(), kind, &raw) != SSH_OK || !raw)
    return fail(fmt::format("the {} key cannot be parsed", *type));
  return std::pair{std::move(*type), KeyPtr(raw)};
}

bool same_key(const std::vector<std::uint8_t>& recorded_blob, ssh_key recorded, const HostKey& presented) {
  if (recorded_blob == presented.blob) return true;
  auto parsed = parse_key(presented.blob);
  if (!parsed) return false;
  return ssh_key_cmp(recorded, parsed->second.get(), SSH_KEY_CMP_PUBLIC) == 0;
}

outcome<std::filesystem::path> known_hosts_path() {
  auto home = platform::home_dir();
  if (!home) return file_error(home.error());
  return *home / ".ssh" / "known_hosts";
}

struct FileText {
  bool missing = false;  // the file (or a folder on its way) does not exist
  int error = 0;         // errno of a failed open or read; `text` holds what came before it
  std::string text;
};

FileText read_file(const std::filesystem::path& path) {
  FileText out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.missing = errno == ENOENT;
    out.error = out.missing ? 0 : errno;
    return out;
  }
  std::array<char, 8192> buf;
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      break;
    }
    if (n == 0) break;
    out.text.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Calls `fn(line_number, line)` for every line; the line break is not part of the line, a carriage
// return before it is. Bytes are taken as they come, whatever their encoding, and a NUL byte ends a
// line, as in OpenSSH, which reads lines as C strings.
void for_each_line(std::string_view text, const std::function<void(std::size_t, std::string_view)>& fn) {
  std::size_t number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = text.substr(0, nl);
    fn(++number, line.substr(0, line.find('\0')));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// A key type as the key's own encoding names it: the RSA signature names and the WebAuthn name of
// a security key, which a type field may also hold, stand for the types of key they are made with.
std::string key_type_named(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> aliases[] = {
      {"rsa-sha2-256", "ssh-rsa"},
      {"rsa-sha2-512", "ssh-rsa"},
      {"rsa-sha2-256-cert-v01@openssh.com", "ssh-rsa-cert-v01@openssh.com"},
      {"rsa-sha2-512-cert-v01@openssh.com", "ssh-rsa-cert-v01@openssh.com"},
      {"webauthn-sk-ecdsa-sha2-nistp256@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"},
  };
  for (const auto& [alias, type] : aliases)
    if (name == alias) return std::string(type);
  return std::string(name);
}

struct Recorded {
  std::size_t line;
  KnownHostsLine::Marker marker;
  std::string type;
  std::vector<std::uint8_t> blob;
  KeyPtr key;
};

// The key field of a line whose hosts match, decoded; failures carry the text for "known_hosts error".
outcome<Recorded> decode_line(std::size_t number, const KnownHostsLine& line) {
  auto blob = base64_decode(line.key);
  if (!blob) return fail(fmt::format("line {}: the key is not valid Base64", number));
  auto parsed = parse_key(*blob);
  if (!parsed) return fail(fmt::format("line {}: {}", number, parsed.error()));
  return Recorded{number, line.marker, key_type_named(parsed->first), std::move(*blob), std::move(parsed->second)};
}

// The plain and revoked lines for the lookup name `name`, in file order, as OpenSSH uses them: a
// line whose type field names another type than its key holds is passed over, as OpenSSH passes it
// over. A matching line whose key does not decode fails with "known_hosts error", unless
// `skip_damaged`.
outcome<std::vector<Recorded>> matching_lines(std::string_view text, std::string_view name, bool skip_damaged) {
  std::vector<Recorded> out;
  std::optional<failure> error;
  for_each_line(text, [&](std::size_t number, std::string_view text_line) {
    if (error) return;
    auto line = parse_known_hosts_line(text_line);
    // A certificate authority vouches for certificates only: it never pins a plain host key.
    if (!line || line->marker == KnownHostsLine::Marker::cert_authority) return;
    if (!hosts_field_matches(line->hosts, name)) return;
    auto recorded = decode_line(number, *line);
    if (!recorded) {
      if (!skip_damaged) error = file_error(recorded.error());
      return;
    }
    if (key_type_named(line->type) != recorded->type) return;
    out.push_back(std::move(*recorded));
  });
  if (error) return std::move(*error);
  return out;
}

outcome<void> learn(const std::filesystem::path& path, const std::string& host, std::uint16_t port,
                    const HostKey& key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // mkdir with 0777, reduced by the umask
  if (ec) return fail(fmt::format("could not write known_hosts: {}", ec.message()));

  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return write_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  bool ends_with_newline = false;
  if (const off_t last = ::lseek(fd, -1, SEEK_END); last >= 0) {
    char c = 0;
    const ssize_t n = ::pread(fd, &c, 1, last);
    if (n < 0) return write_error(errno);
    ends_with_newline = n == 1 && c == '\n';
  }

  std::string line = ends_with_newline ? "" : "\n";
  line += port == 22 ? host + " " : fmt::format("[{}]:{} ", host, port);
  line += key.type + " " + base64_encode(key.blob) + "\n";

  // One write call, so that lines appended at the same time by other connections never interleave
  // (the loop only finishes a short write, which a regular file gives just before an error).
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_error(errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::optional<KnownHostsLine> parse_known_hosts_line(std::string_view line) {
  auto rest = skip_blanks(line);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  KnownHostsLine out;
  if (rest.front() == '@') {
    const auto marker = take_field(rest);
    if (marker == "@cert-authority")
      out.marker = KnownHostsLine::Marker::cert_authority;
    else if (marker == "@revoked")
      out.marker = KnownHostsLine::Marker::revoked;
    else
      return std::nullopt;
    // OpenSSH refuses a line with a second marker as a whole, so it must not count as an entry.
    if (!rest.empty() && rest.front() == '@') return std::nullopt;
  }
  out.hosts = take_field(rest);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  out.type = take_field(rest);
  out.key = take_field(rest);
  if (out.key.empty()) return std::nullopt;
  return out;
}

outcome<KeyStatus> judge_host_key(std::string_view text, const std::string& host, std::uint16_t port,
                                  const HostKey& key) {
  BM_TRY(const auto lines, matching_lines(text, lookup_name(host, port), false));

  // A revoked key is refused wherever else it is recorded, before any other rule.
  for (const auto& r : lines) {
    if (r.marker != KnownHostsLine::Marker::revoked || r.type != key.type || !same_key(r.blob, r.key.get(), key))
      continue;
    return fail(fmt::format(
        "HOST KEY REVOKED for {}:{} (see ~/.ssh/known_hosts line {}). The server presented a key that is "
        "marked as revoked; the connection is refused.",
        host, port, r.line));
  }

  // Trusted when any line holds the key, as OpenSSH trusts it; otherwise the first line of the
  // key's type that holds another key is the changed one.
  const Recorded* first = nullptr;
  const Recorded* first_of_type = nullptr;
  for (const auto& m : lines) {
    if (m.marker != KnownHostsLine::Marker::none) continue;
    if (!first) first = &m;
    if (m.type != key.type) continue;
    if (same_key(m.blob, m.key.get(), key)) return KeyStatus::trusted;
    if (!first_of_type) first_of_type = &m;
  }
  // A host pinned only under other key types is not new either: learning a key of a type the
  // server was never recorded with would let anyone who offers such a type in.
  if (const Recorded* changed = first_of_type ? first_of_type : first) {
    return fail(fmt::format(
        "HOST KEY CHANGED for {}:{} (see ~/.ssh/known_hosts line {}). Possible man-in-the-middle attack; "
        "remove the old entry if the change is expected.",
        host, port, changed->line));
  }
  return KeyStatus::unknown;
}

outcome<void> check_server_key(const std::string& host, std::uint16_t port, const HostKey& key) {
  BM_TRY(auto path, known_hosts_path());
  const FileText file = read_file(path);
  // Only a file that does not exist is empty: one we cannot read must not silently unpin every host.
  if (file.error) return file_error(errno_text(file.error));
  BM_TRY(const auto status, judge_host_key(file.text, host, port, key));
  if (status == KeyStatus::trusted) return {};
  return learn(path, host, port, key);
}

std::vector<std::string> recorded_key_types(const std::string& host, std::uint16_t port) {
  std::vector<std::string> types;
  auto path = known_hosts_path();
  if (!path) return types;
  const FileText file = read_file(*path);
  auto lines = matching_lines(file.text, lookup_name(host, port), true);
  if (!lines) return types;
  for (auto& line : *lines) {
    // Marker lines pin nothing, so they must not steer which key the server is asked for.
    if (line.marker != KnownHostsLine::Marker::none) continue;
    if (std::find(types.begin(), types.end(), line.type) == types.end()) types.push_back(std::move(line.type));
  }
  return types;
}

}  // namespace brackmoor::ssh
