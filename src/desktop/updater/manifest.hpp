// Reading the update manifest (latest.json; its format is described in updater.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "updater/updater.hpp"

namespace brackmoor::updater {

// The update that `text` offers to `running_version` on `platform`, or none when its version is not
// newer. Fails on text that is not such a manifest, and when a newer version has no valid entry for
// `platform`.
outcome<std::optional<Update>> parse_manifest(std::string_view text, std::string_view platform,
                                              std::string_view running_version);

}  // namespace brackmoor::updater
