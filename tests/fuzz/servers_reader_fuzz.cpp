// Arbitrary bytes as servers.json through the strict reader: no crash, no undefined behaviour, and
// every list it accepts is written back as a text that reads to the same list. A refusal always
// names a line and a column.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servers/server.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = brackmoor::servers::parse_server_list(text);
  if (!list) {
    check(list.error().find(" at line ") != std::string::npos);
    return 0;
  }
  auto again = brackmoor::servers::parse_server_list(brackmoor::servers::server_list_text(*list));
  check(again.ok());
  check(*again == *list);
  return 0;
}
