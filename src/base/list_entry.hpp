// One item of a remote folder listing and the listing itself, as the page receives them.
#pragma once

#include <cstdint>
#include <string>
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

struct DirListing {
  std::string path;
  std::vector<ListEntry> entries;
  std::string backend;  // "sftp" or "shell"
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

inline nlohmann::ordered_json to_json(const DirListing& l) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& e : l.entries) entries.push_back(to_json(e));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = l.path;
  j["entries"] = std::move(entries);
  j["backend"] = l.backend;
  return j;
}

}  // namespace brackmoor
