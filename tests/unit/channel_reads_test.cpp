// The window an exec channel asks for, from the connection's round trip: small on a near server (a
// large one let sshd buffer and copy megabytes at the start of a stream), large enough for a fast
// stream over a long one, and sound at the ends of the clock's range.
#include <gtest/gtest.h>

#include <chrono>

#include "ssh/channel.hpp"

namespace brackmoor::test {
namespace {

using namespace std::chrono_literals;

TEST(ChannelReads, ExecWindowFollowsTheRoundTrip) {
  struct Case {
    std::chrono::nanoseconds round_trip;
    std::uint32_t count;
  };
  const Case cases[] = {
      {0ns, 2u << 20},          // loopback, as fast as the loop saw it
      {-1ms, 2u << 20},         // never below the floor, whatever the clock did
      {1ms, 2u << 20},          // a near server: OpenSSH's own window
      {25ms, 8u << 20},         // half the round trip that gets it all: half the window
      {50ms, 16u << 20},        // a 50 ms link: the whole window, as before
      {10s, 16u << 20},         // never above it
      {std::chrono::nanoseconds::max(), 16u << 20},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh::bulk_read_count(c.round_trip), c.count) << c.round_trip.count() << " ns";
}

}  // namespace
}  // namespace brackmoor::test
