// `server_status`: reachability and the out-of-memory summary of one saved server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackmoor::servers {

// Runs one awk program over the journal's kernel messages of the last seven days, then over the
// kernel ring buffer; prints count-or-"-" and last line for each.
inline constexpr std::string_view kOomProbe =
    R"(A='{s=1} tolower($0) ~ /oom-kill|out of memory/ {n++; l=$0} END {print (s ? n+0 : "-"); print l}'; )"
    R"(journalctl -k -q --since -7d 2>/dev/null | awk "$A"; dmesg 2>/dev/null | awk "$A")";

struct OomSummary {
  std::optional<std::uint32_t> count;
  std::optional<std::string> last;
};

// The count comes from the journal unless it gave no number, then from the ring buffer; the last line
// likewise, independently.
OomSummary parse_oom_probe(std::string_view output);


}  // namespace brackmoor::servers
