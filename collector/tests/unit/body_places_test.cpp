#include "http/body_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qora::collector {
namespace {

using Clock = BodyPlaces::Clock;
using std::chrono::milliseconds;

struct Held {
  int64_t startedMsAgo;
  size_t bytes;     // declared
  size_t received;  // so far
};

struct PlaceCase {
  std::string name;
  size_t maxBodies;
  size_t maxBytes;
  std::vector<Held> held;
  size_t newBytes;
  std::vector<int> cut;  // indices into `held`, as sockets; empty when nothing gives way
  bool admitted = true;
};

// Bodies held at once, a new one coming: which give way for it. Each held body's socket is its index.
TEST(BodyPlaces, TheBodiesFurthestBehindGiveWayToANewOne) {
  const std::vector<PlaceCase> cases = {
      {"room for it: nobody gives way", 3, 1000, {{5000, 100, 10}, {5000, 100, 20}}, 100, {}},
      {"no place: the lowest rate gives way", 3, 1000, {{5000, 100, 50}, {5000, 100, 5}, {2000, 100, 20}}, 100, {1}},
      // 30 bytes in 3 s against 12 in a tenth of a second, counted as one: 10 B/s is behind 12 B/s.
      {"a young body is measured over a second", 2, 1000, {{3000, 100, 30}, {100, 100, 12}}, 100, {0}},
      {"a young body that sent nothing is behind", 2, 1000, {{3000, 100, 30}, {100, 100, 0}}, 100, {1}},
      {"of equal rates the earlier gives way", 2, 1000, {{4000, 100, 0}, {6000, 100, 0}}, 100, {1}},
      {"memory: as many give way as its length needs", 10, 1000,
       {{5000, 400, 400}, {5000, 300, 1}, {5000, 300, 2}}, 500, {1, 2}},
      {"larger than the memory bound: refused", 10, 1000, {{5000, 100, 0}}, 1001, {}, false},
  };
  for (const PlaceCase& test : cases) {
    BodyPlaces places;
    places.maxBodies = test.maxBodies;
    places.maxBytes = test.maxBytes;
    int told = 0;
    const size_t front = places.AddFront([&told] { ++told; });
    const Clock::time_point now = Clock::now();
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < test.held.size(); ++i) {
      const Held& held = test.held[i];
      // Each is taken at its own start, with what it has received since.
      ids.push_back(places.Take(front, static_cast<int>(i), held.bytes, 0, now - milliseconds(held.startedMsAgo)));
      ASSERT_NE(ids.back(), 0u) << test.name;
      places.Progress(ids.back(), held.received);
    }
    ASSERT_EQ(places.TakeGivenWay(front).size(), 0u) << test.name << ": the held ones fit";
    told = 0;
    const uint64_t id = places.Take(front, 99, test.newBytes, 0, now);
    EXPECT_EQ(id != 0, test.admitted) << test.name;
    std::vector<int> cut;
    for (const auto& [socket, place] : places.TakeGivenWay(front)) {
      cut.push_back(socket);
      EXPECT_EQ(place, ids[static_cast<size_t>(socket)]) << test.name;
    }
    std::sort(cut.begin(), cut.end());
    EXPECT_EQ(cut, test.cut) << test.name;
    EXPECT_EQ(told, test.cut.empty() ? 0 : 1) << test.name << ": the front hears once";
    EXPECT_LE(places.bytesHeld(), test.maxBytes) << test.name;
    EXPECT_EQ(places.gaveWay(), test.cut.size()) << test.name;
  }
}

TEST(BodyPlaces, EachFrontHearsOfItsOwnBodiesThatGaveWay) {
  BodyPlaces places;
  places.maxBodies = 2;
  int toldFirst = 0;
  int toldSecond = 0;
  const size_t first = places.AddFront([&] { ++toldFirst; });
  const size_t second = places.AddFront([&] { ++toldSecond; });
  const Clock::time_point now = Clock::now();
  places.Take(first, 7, 10, 0, now - std::chrono::seconds(5));
  places.Take(second, 8, 10, 10, now - std::chrono::seconds(5));
  EXPECT_NE(places.Take(second, 9, 10, 0, now), 0u);
  EXPECT_EQ(toldFirst, 1);
  EXPECT_EQ(toldSecond, 0);
  EXPECT_TRUE(places.TakeGivenWay(second).empty());
  const auto cut = places.TakeGivenWay(first);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].first, 7);
  EXPECT_TRUE(places.TakeGivenWay(first).empty()) << "told once";
}

// A whole body frees its place at once but holds its memory until its answer; it never gives way.
TEST(BodyPlaces, WholeBodiesHoldTheirMemoryUntilAnsweredAndNeverGiveWay) {
  BodyPlaces places;
  places.maxBodies = 4;
  places.maxBytes = 1000;
  const size_t front = places.AddFront([] {});
  const Clock::time_point now = Clock::now();
  const uint64_t whole = places.Take(front, 1, 600, 0, now);
  ASSERT_TRUE(places.Whole(whole));
  EXPECT_EQ(places.bodies(), 0u);
  EXPECT_EQ(places.bytesHeld(), 600u);
  const uint64_t slow = places.Take(front, 2, 300, 0, now);
  ASSERT_NE(slow, 0u);
  EXPECT_EQ(places.Take(front, 3, 500, 0, now), 0u) << "only the whole body's answer can make this room";
  EXPECT_TRUE(places.TakeGivenWay(front).empty()) << "and nothing was cut for nothing";
  EXPECT_NE(places.Take(front, 3, 400, 0, now), 0u) << "the slow one gives way";
  EXPECT_FALSE(places.Whole(slow)) << "it gave way before it was whole";
  places.Ended(slow);  // its memory was counted off once, when it gave way
  EXPECT_EQ(places.bytesHeld(), 1000u);
  places.Release(600);
  EXPECT_EQ(places.bytesHeld(), 400u);
}

}  // namespace
}  // namespace qora::collector
