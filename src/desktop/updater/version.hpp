// Semantic versions (MAJOR.MINOR.PATCH[-prerelease][+build]) and their precedence, which decides
// whether the server's version is an update.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.hpp"

namespace brackmoor::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Fails with "invalid version {text}" unless `text` is a semantic version (no leading "v").
outcome<Version> parse_version(std::string_view text);

// <0, 0 or >0 by semantic-version precedence (build metadata ignored).
int compare(const Version& a, const Version& b);

// The version a release's signature vouches for. Its trusted comment is exactly "version:" followed
// by the semantic version, nothing before or after; any other comment names no version.
outcome<std::string> signed_version(std::string_view trusted_comment);

// Whether `offered` is strictly newer than `running`; a text that is no version fails.
outcome<bool> is_newer(std::string_view offered, std::string_view running);

}  // namespace brackmoor::updater
