#include "support/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace dorvane_lib::support {
namespace {

// Never destroyed, as in the application: its thread outlives the test.
SerialQueue& new_queue() { return *new SerialQueue(256 * 1024); }

// An item still running or queued holds the drain until its bound; once they have run it
// returns true, every item done.
TEST(SerialQueue, DrainWaitsForEveryItemPostedBefore) {
  SerialQueue& queue = new_queue();
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::vector<int> ran;
  ASSERT_TRUE(queue.post([opened, &ran] {
    opened.wait();
    ran.push_back(0);
  }));
  for (int item = 1; item <= 20; ++item) ASSERT_TRUE(queue.post([&ran, item] { ran.push_back(item); }));

  EXPECT_FALSE(queue.drain(std::chrono::milliseconds(50)));
  gate.set_value();
  ASSERT_TRUE(queue.drain(std::chrono::seconds(60)));
  ASSERT_EQ(ran.size(), 21u);
  for (int item = 0; item <= 20; ++item) EXPECT_EQ(ran[item], item);
  EXPECT_TRUE(queue.drain(std::chrono::milliseconds(0)));
}

TEST(SerialQueue, AnItemThatThrowsStillLetsTheDrainEnd) {
  SerialQueue& queue = new_queue();
  std::atomic<bool> after{false};
  ASSERT_TRUE(queue.post([] { throw 1; }));
  ASSERT_TRUE(queue.post([&after] { after = true; }));
  ASSERT_TRUE(queue.drain(std::chrono::seconds(60)));
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace dorvane_lib::support
