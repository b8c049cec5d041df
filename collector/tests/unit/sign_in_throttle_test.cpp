#include <gtest/gtest.h>

#include <string>

#include "http/sign_in_throttle.h"

namespace qora::collector {
namespace {

int64_t WaitMs(SignInThrottle& throttle, const std::string& peer, int64_t nowMs) {
  return throttle.WaitLeft(peer, nowMs).count();
}

// The ten free failures of a peer, all at `atMs`.
void FailFreely(SignInThrottle& throttle, const std::string& peer, int64_t atMs) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(WaitMs(throttle, peer, atMs), 0) << "failure " << i + 1 << " is free";
    throttle.Failed(peer, atMs);
  }
}

TEST(SignInThrottle, WaitsOneSecondAfterTenFailuresThenDoublesUpToAMinute) {
  SignInThrottle throttle;
  FailFreely(throttle, "192.0.2.1", 0);
  int64_t now = 0;
  for (const int64_t wait : {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}) {
    EXPECT_EQ(WaitMs(throttle, "192.0.2.1", now), wait) << "asked at once";
    EXPECT_EQ(WaitMs(throttle, "192.0.2.1", now + wait - 1), 1) << "asked a moment early";
    now += wait;
    ASSERT_EQ(WaitMs(throttle, "192.0.2.1", now), 0) << "asked once the wait is over, at " << now;
    throttle.Failed("192.0.2.1", now);
  }
}

TEST(SignInThrottle, LetsOneGuessThroughAtATimeOnceWaiting) {
  SignInThrottle throttle;
  FailFreely(throttle, "192.0.2.1", 0);
  // Parallel connections whose wait ends together: the first one's password is checked, the others
  // wait as if it had failed.
  EXPECT_EQ(WaitMs(throttle, "192.0.2.1", 1000), 0);
  EXPECT_EQ(WaitMs(throttle, "192.0.2.1", 1000), 2000);
  EXPECT_EQ(WaitMs(throttle, "192.0.2.1", 2999), 1);
}

TEST(SignInThrottle, ARightPasswordEndsTheWaitForGood) {
  SignInThrottle throttle;
  FailFreely(throttle, "192.0.2.1", 0);
  for (int i = 0; i < 5; ++i) throttle.Failed("192.0.2.1", 0);
  ASSERT_EQ(WaitMs(throttle, "192.0.2.1", 100000), 0);
  throttle.Succeeded("192.0.2.1");
  EXPECT_EQ(throttle.tracked(), 0u);
  FailFreely(throttle, "192.0.2.1", 100000);  // ten free failures again
  EXPECT_EQ(WaitMs(throttle, "192.0.2.1", 100000), 1000);
}

TEST(SignInThrottle, OneAddressNeverMakesAnotherWait) {
  SignInThrottle throttle;
  FailFreely(throttle, "2001:db8:0:1::1", 0);
  FailFreely(throttle, "192.0.2.1", 0);
  // The same /64, however many addresses it uses, and IPv4 however it is written, wait together ...
  EXPECT_EQ(WaitMs(throttle, "2001:db8:0:1::2", 0), 1000);
  EXPECT_EQ(WaitMs(throttle, "::ffff:192.0.2.1", 0), 1000);
  // ... and nobody else does.
  for (const char* other : {"2001:db8:0:2::1", "192.0.2.2", "::ffff:192.0.2.2", "127.0.0.1"}) {
    EXPECT_EQ(WaitMs(throttle, other, 0), 0) << other;
  }
}

TEST(SignInThrottle, KeepsItsTableBoundedWithoutHoldingUpNewcomers) {
  SignInThrottle::Settings settings;
  settings.maxPeers = 4;
  SignInThrottle throttle(settings);
  for (int peer = 0; peer < 4; ++peer) FailFreely(throttle, "192.0.2." + std::to_string(peer), peer);
  EXPECT_EQ(throttle.tracked(), 4u);
  // A full table of waiting peers: a fifth address is never made to wait, and its failures are
  // counted in the place of the one quiet the longest.
  EXPECT_EQ(WaitMs(throttle, "198.51.100.1", 10), 0);
  FailFreely(throttle, "198.51.100.1", 10);
  EXPECT_EQ(throttle.tracked(), 4u);
  EXPECT_EQ(WaitMs(throttle, "198.51.100.1", 10), 1000);
  EXPECT_EQ(WaitMs(throttle, "192.0.2.0", 10), 0) << "the quietest was forgotten";
  EXPECT_EQ(WaitMs(throttle, "192.0.2.3", 10), 993) << "the others still wait";
}

TEST(SignInThrottle, ForgetsPeersQuietForLong) {
  SignInThrottle throttle;
  FailFreely(throttle, "192.0.2.1", 0);
  throttle.Failed("192.0.2.2", 0);
  EXPECT_EQ(throttle.tracked(), 2u);
  EXPECT_EQ(WaitMs(throttle, "192.0.2.1", 599999), 0);
  EXPECT_EQ(WaitMs(throttle, "192.0.2.3", 599999 + 600000), 0);
  EXPECT_EQ(throttle.tracked(), 0u);
}

}  // namespace
}  // namespace qora::collector
