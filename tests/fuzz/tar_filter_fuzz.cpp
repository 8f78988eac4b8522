// Arbitrary bytes from a server through the tar member filter, in pieces of arbitrary sizes: no
// crash, no undefined behaviour, the same answer whatever the pieces, and what it passes on is in
// its own form already (a second filter passes it unchanged), so an unpacking tar reads nothing
// the filter did not check. The first input byte picks the piece size.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pipe/tar_filter.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Result {
  bool ok;
  std::string error;
  std::vector<std::uint8_t> out;
};

Result run(std::span<const std::uint8_t> stream, std::size_t piece) {
  brackmoor::pipe::TarFilter filter({"proj", "a b"});
  Result r{true, "", {}};
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    auto done = filter.pass(stream.subspan(at, std::min(piece, stream.size() - at)), r.out);
    if (!done) return {false, done.error(), {}};
  }
  auto done = filter.end(r.out);
  if (!done) return {false, done.error(), {}};
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] * 7;
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  Result whole = run(stream, stream.size() + 1);
  Result pieces = run(stream, piece);
  check(whole.ok == pieces.ok && whole.error == pieces.error && whole.out == pieces.out);
  if (!whole.ok) {
    check(!whole.error.empty());
    return 0;
  }
  check(whole.out.size() % 512 == 0 && whole.out.size() >= 1024);
  Result again = run(whole.out, piece);
  check(again.ok && again.out == whole.out);
  return 0;
}
