// One item of a remote folder listing and the listing itself, as the page receives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackmoor {

struct ListEntry {
  std::string name;
  std::string kind;  // "dir", "file" or "link"
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string perms;  // nine characters in ls order
  std::string owner;
  std::string group;

  bool operator==(const ListEntry&) const = default;
};

// The answer text a listing may reach: about 2,000,000 entries of 20-character names (an entry
// costs its name and about 100 bytes). The backend holds the text and, while it goes to the page,
// up to two copies of it, so a listing at the bound stays well under a gigabyte.
inline constexpr std::size_t kListingKept = 256 * 1024 * 1024;

// A listing held as the JSON text the page receives, written entry by entry as the server's
// answers come in: a folder costs the bytes of its answer, not entries, a tree of JSON values and
// the text at once. The text is {"path":...,"entries":[{"name":...,"kind":...,"size":...,"mtime":...,
// "perms":...,"owner":...,"group":...},...],"backend":...}.
class DirListing {
 public:
  DirListing(std::string path, std::string backend);

  // Appends `e`; false (and nothing appended) when the text would pass `limit` bytes.
  bool add(const ListEntry& e, std::size_t limit = kListingKept);

  const std::string& path() const { return path_; }
  const std::string& backend() const { return backend_; }
  std::size_t size() const { return count_; }
  // The entries read back from the text, in order.
  std::vector<ListEntry> entries() const;
  // The answer's text; the listing is empty afterwards.
  std::vector<std::uint8_t> take_text();

 private:
  std::string path_, backend_;
  std::vector<std::uint8_t> text_;  // the answer up to its last entry
  std::size_t count_ = 0;
};

// Key order as listed above.
inline nlohmann::ordered_json to_json(const ListEntry& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["size"] = e.size;
  j["mtime"] = e.mtime;
  j["perms"] = e.perms;
  j["owner"] = e.owner;
  j["group"] = e.group;
  return j;
}

}  // namespace brackmoor
