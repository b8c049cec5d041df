#include <gtest/gtest.h>

#include <string>

#include "http/connection_front.h"

namespace qora::collector {
namespace {

TEST(ConnectionBudget, BoundsAnIPv6Slash64AsOneAddressButNeverATrustedProxy) {
  ConnectionBudget budget;
  budget.maxPerPeer = 2;
  budget.unboundedPeers = {"2001:db8::1"};  // a proxy inside the /64 its neighbours send from
  EXPECT_TRUE(budget.TakePeerPlace("2001:db8::2"));
  EXPECT_TRUE(budget.TakePeerPlace("2001:db8::3"));
  EXPECT_FALSE(budget.TakePeerPlace("2001:db8::4")) << "the /64 holds its share";
  EXPECT_TRUE(budget.TakePeerPlace("2001:db8:0:1::2")) << "the next /64 has its own";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(budget.TakePeerPlace("2001:db8::1"));
  // The proxy's connections closing free nothing of its neighbours' share.
  for (int i = 0; i < 5; ++i) budget.FreePeerPlace("2001:db8::1");
  EXPECT_FALSE(budget.TakePeerPlace("2001:db8::4"));
  budget.FreePeerPlace("2001:db8::2");
  EXPECT_TRUE(budget.TakePeerPlace("2001:db8::4")) << "any address of the /64 frees its place";
}

}  // namespace
}  // namespace qora::collector
