#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/peer_rate_limit.h"

namespace qora::collector {
namespace {

// A script of requests: at a time, from a peer, and whether it may pass.
struct Step {
  int64_t atMs;
  std::string peer;
  bool allowed;
};

TEST(PeerRateLimit, GivesABurstThenOneAnInterval) {
  PeerRateLimit limit(3, 1000, 16);
  const std::vector<Step> steps = {
      {0, "a", true},     {0, "a", true},     {0, "a", true},  {0, "a", false},  // the burst, then none
      {0, "b", true},                                                              // another peer has its own
      {999, "a", false},  {1000, "a", true},  {1000, "a", false},                  // one back per interval
      {3500, "a", true},  {3500, "a", true},  {3500, "a", false},                  // 2.5 intervals: two
      {100000, "a", true}, {100000, "a", true}, {100000, "a", true}, {100000, "a", false},  // never past the burst
      {50, "a", false},                                                            // a clock that goes back
  };
  for (const Step& step : steps) {
    EXPECT_EQ(limit.Allow(step.peer, step.atMs), step.allowed) << step.peer << " at " << step.atMs;
  }
}

TEST(PeerRateLimit, KeepsItsTableBounded) {
  PeerRateLimit limit(2, 1000, 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limit.Allow("p" + std::to_string(i), 0));
  // Four peers are draining: a fifth waits until one has filled up again.
  EXPECT_FALSE(limit.Allow("new", 10));
  EXPECT_EQ(limit.tracked(), 4u);
  EXPECT_TRUE(limit.Allow("new", 1000));
  EXPECT_LE(limit.tracked(), 4u);
  // A forgotten peer starts again with a full bucket, as one never seen.
  EXPECT_TRUE(limit.Allow("p0", 1000));
}

TEST(PeerRateLimit, CountsAnIPv6Slash64AsOnePeer) {
  PeerRateLimit limit(2, 60000, 16);
  // Any address of one /64 is the same peer: a site picks among 2^64 of them at will.
  EXPECT_TRUE(limit.Allow("2001:db8:0:1::1", 0));
  EXPECT_TRUE(limit.Allow("2001:db8:0:1::2", 0));
  EXPECT_FALSE(limit.Allow("2001:db8:0:1:ffff:ffff:ffff:ffff", 0));
  EXPECT_TRUE(limit.Allow("2001:db8:0:2::1", 0)) << "the next /64 is another peer";
  // An IPv4 peer is the same whether a dual-stack listener shows it mapped or not.
  EXPECT_TRUE(limit.Allow("192.0.2.1", 0));
  EXPECT_TRUE(limit.Allow("::ffff:192.0.2.1", 0));
  EXPECT_FALSE(limit.Allow("192.0.2.1", 0));
  EXPECT_EQ(limit.tracked(), 3u);
}

TEST(PeerRateLimit, AFullTableAdmitsANewPeerAsSoonAsAnyBucketHasFilled) {
  // Between its passes over a full table the limit only waits for the soonest bucket to fill, and
  // that includes buckets that came in after the last pass.
  PeerRateLimit limit(3, 1000, 2);
  const std::vector<Step> steps = {
      {0, "a", true},    {0, "a", true}, {0, "a", true},  // full again at 3000
      {0, "b", true},                                     // full again at 1000
      {10, "c", false},                                   // the table is full and nothing has filled
      {999, "c", false},
      {1000, "c", true},                                  // b is forgotten; c is full again at 2000
      {1999, "d", false},
      {2000, "d", true},                                  // c is forgotten, though a fills only at 3000
  };
  for (const Step& step : steps) {
    EXPECT_EQ(limit.Allow(step.peer, step.atMs), step.allowed) << step.peer << " at " << step.atMs;
  }
}

}  // namespace
}  // namespace qora::collector
