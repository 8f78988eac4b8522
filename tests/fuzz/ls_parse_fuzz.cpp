// Arbitrary server output through the listing parser: no crash, no undefined behaviour, and every
// entry it emits is one the page can use safely.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ls_parse/ls_parse.hpp"

namespace {

bool is_valid_utf8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = is_valid_utf8(text);
  // A realistic clock and both ends of the range, where the year arithmetic is most fragile.
  for (std::int64_t now : {std::int64_t{1'717'200'000}, std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::int64_t>::min()}) {
    for (const auto& e : brackmoor::ls_parse::parse_ls_lines(text, now)) {
      check(e.perms.size() == 9);
      check(e.kind == "dir" || e.kind == "file" || e.kind == "link");
      check(!e.name.empty() && e.name != "." && e.name != "..");
      check(e.name.find('/') == std::string::npos && e.name.find('\0') == std::string::npos);
      // Fields are cut at character boundaries, so valid text stays valid (the page gets JSON).
      if (utf8) check(is_valid_utf8(e.name) && is_valid_utf8(e.perms) && is_valid_utf8(e.owner) &&
                      is_valid_utf8(e.group));
    }
  }
  return 0;
}
