// The ping kept per window, on a clock of the test's own: a hang past the limit, a
// hang that ends by any answer, and an id that a new window takes over.
#include "platform/window_pings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace brelvano {
namespace {

using namespace std::chrono_literals;

constexpr ForeignWindow BOOKING = 0x1200001;

// One window as the connection sees it: whether it speaks the protocol, how often its
// protocols were read, and the serials of the pings sent to it.
class Pinged : public ::testing::Test {
 protected:
  bool hung() {
    return pings.is_hung(
        BOOKING, now,
        [&] {
          ++protocol_reads;
          return speaks;
        },
        [&](std::uint32_t serial) { sent.push_back(serial); });
  }

  // Steps through `span`, asking every 100 ms; whether the window was hung each time.
  std::vector<bool> watch_for(std::chrono::milliseconds span) {
    std::vector<bool> seen;
    for (auto end = now + span; now < end;) {
      now += 100ms;
      seen.push_back(hung());
    }
    return seen;
  }

  WindowPings pings{PingTimings{.limit = 5s, .interval = 1s}};
  WindowPings::Instant now = WindowPings::Instant{} + 1h;
  bool speaks = true;
  int protocol_reads = 0;
  std::vector<std::uint32_t> sent;
};

TEST_F(Pinged, AWindowThatDoesNotAnswerIsHungFromTheLimitOnAndPingedAnewEachInterval) {
  EXPECT_FALSE(hung());
  ASSERT_EQ(sent.size(), 1u);
  now += 5s - 1ns;
  EXPECT_FALSE(hung());
  EXPECT_EQ(sent.size(), 1u);  // no ping is sent again before the limit
  now += 1ns;
  EXPECT_TRUE(hung());
  ASSERT_EQ(sent.size(), 2u);
  // A real hang stays one, every time it is asked.
  auto seen = watch_for(3s);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
  ASSERT_EQ(sent.size(), 5u);
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_NE(sent[i], sent[i - 1]);

  // An answer for another window, or to a ping never sent, ends nothing.
  pings.answered(BOOKING + 1, sent.back(), now);
  pings.answered(BOOKING, sent.back() + 1, now);
  EXPECT_TRUE(hung());
}

TEST_F(Pinged, AnAnswerToAnyPingStillOutEndsTheHang) {
  // The first ping answered late (the program went on after a stop), one in the
  // middle, or the last one sent.
  for (std::size_t which : {0u, 2u, 4u}) {
    SCOPED_TRACE(which);
    WindowPings fresh{PingTimings{.limit = 5s, .interval = 1s}};
    std::swap(pings, fresh);
    sent.clear();
    hung();
    now += 5s;
    watch_for(4s);
    ASSERT_TRUE(hung());
    ASSERT_EQ(sent.size(), 5u);
    pings.answered(BOOKING, sent[which], now);
    EXPECT_FALSE(hung());
    // Answered: pinged again an interval later, and hung only a whole limit after that.
    std::size_t before = sent.size();
    now += 1s;
    EXPECT_FALSE(hung());
    EXPECT_EQ(sent.size(), before + 1);
    now += 5s - 1ns;
    EXPECT_FALSE(hung());
  }
}

TEST_F(Pinged, ANewWindowWithTheIdOfADestroyedOneStartsClean) {
  hung();
  now += 6s;
  ASSERT_TRUE(hung());
  int reads = protocol_reads;

  pings.destroyed(BOOKING);
  std::size_t before = sent.size();
  EXPECT_FALSE(hung());
  EXPECT_EQ(protocol_reads, reads + 1);  // what it speaks is read from the new window
  EXPECT_EQ(sent.size(), before + 1);
  // A whole limit from its own first ping, as any window.
  now += 5s - 1ns;
  EXPECT_FALSE(hung());
  now += 1ns;
  EXPECT_TRUE(hung());
}

TEST_F(Pinged, ANewWindowThatAnswersEndsAHangOfTheOldOneEvenUnheardOfItsDestruction) {
  hung();
  now += 6s;
  ASSERT_TRUE(hung());
  // The old window goes and a new one takes its id: only a ping sent from now on
  // reaches it, and it answers that one.
  std::size_t reused_at = sent.size();
  now += 1s;
  EXPECT_TRUE(hung());
  ASSERT_GT(sent.size(), reused_at);
  pings.answered(BOOKING, sent.back(), now);
  EXPECT_FALSE(hung());
}

TEST_F(Pinged, AWindowWithoutTheProtocolIsNeverHungAndIsAskedAgainAfterTenSeconds) {
  speaks = false;
  EXPECT_FALSE(hung());
  auto seen = watch_for(9900ms);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(protocol_reads, 1);
  speaks = true;
  now += 100ms;
  EXPECT_FALSE(hung());
  EXPECT_EQ(protocol_reads, 2);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace brelvano
