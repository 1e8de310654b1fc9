/*
 * Pins down the contract of a bounded queue split into a sender and a receiver. Sending never
 * waits: it reports sent, full or closed. Receiving can block, wait for a limited time or take
 * everything at once, and values already queued are delivered before closure is reported. Tests
 * close a side by moving it into a scope that ends at once, and the blocking cases run the
 * receiver in another thread.
 */
#include "overlay_server/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace dorvane_lib::overlay_server {
namespace {

using namespace std::chrono_literals;

// Bounds a wait that should end at once; never an assertion on speed.
constexpr auto GENEROUS_WAIT = 10s;

TEST(BoundedQueue, SendFailsWhenFullWithoutBlockingAndKeepsOrder) {
  auto [sender, receiver] = make_bounded_queue<int>(3);
  EXPECT_EQ(sender.try_send(1), SendOutcome::Sent);
  EXPECT_EQ(sender.try_send(2), SendOutcome::Sent);
  EXPECT_EQ(sender.try_send(3), SendOutcome::Sent);
  // The refused 4 is not kept, which is why 5 follows 3 below.
  EXPECT_EQ(sender.try_send(4), SendOutcome::Full);
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(sender.try_send(5), SendOutcome::Sent);  // the ring wraps
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 3);
  EXPECT_EQ(receiver.receive(), 5);
  int out = 0;
  EXPECT_EQ(receiver.receive_for(0ms, out), ReceiveOutcome::TimedOut);
}

TEST(BoundedQueue, ReceiveAllTakesEverythingQueuedInOrderAcrossTheRing) {
  auto [sender, receiver] = make_bounded_queue<int>(3);
  // The initial 0 shows that received values are appended and earlier contents stay.
  std::vector<int> out{0};
  EXPECT_EQ(receiver.receive_all_for(0ms, out), ReceiveOutcome::TimedOut);
  // One value in and out moves the start of the ring, so the next three cross its end.
  ASSERT_EQ(sender.try_send(1), SendOutcome::Sent);
  ASSERT_EQ(receiver.receive(), 1);
  for (int value : {2, 3, 4}) ASSERT_EQ(sender.try_send(value), SendOutcome::Sent);  // wraps
  EXPECT_EQ(receiver.receive_all_for(0ms, out), ReceiveOutcome::Received);
  EXPECT_EQ(out, (std::vector<int>{0, 2, 3, 4}));
  ASSERT_EQ(sender.try_send(5), SendOutcome::Sent);
  { auto released = std::move(sender); }
  // The sender is gone, but the queued 5 still counts as received; only the next call reports
  // closure.
  EXPECT_EQ(receiver.receive_all_for(GENEROUS_WAIT, out), ReceiveOutcome::Received);
  EXPECT_EQ(out.back(), 5);
  EXPECT_EQ(receiver.receive_all_for(GENEROUS_WAIT, out), ReceiveOutcome::Closed);
  EXPECT_EQ(out.size(), 5u);
}

TEST(BoundedQueue, TryReceiveAllNeverWaitsAndStillDrainsAClosedQueue) {
  auto [sender, receiver] = make_bounded_queue<int>(2);
  std::vector<int> out;
  // An open, empty queue answers TimedOut here too, although this call has no wait.
  EXPECT_EQ(receiver.try_receive_all(out), ReceiveOutcome::TimedOut);
  for (int value : {1, 2}) ASSERT_EQ(sender.try_send(value), SendOutcome::Sent);
  { auto released = std::move(sender); }
  EXPECT_EQ(receiver.try_receive_all(out), ReceiveOutcome::Received);
  EXPECT_EQ(out, (std::vector<int>{1, 2}));
  EXPECT_EQ(receiver.try_receive_all(out), ReceiveOutcome::Closed);
}

TEST(BoundedQueue, ReceiverDrainsQueuedValuesAfterSenderIsReleasedThenSeesClosed) {
  auto [sender, receiver] = make_bounded_queue<int>(4);
  ASSERT_EQ(sender.try_send(7), SendOutcome::Sent);
  ASSERT_EQ(sender.try_send(8), SendOutcome::Sent);
  { auto released = std::move(sender); }
  int out = 0;
  EXPECT_EQ(receiver.receive_for(0ms, out), ReceiveOutcome::Received);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(receiver.receive(), 8);
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(receiver.receive_for(GENEROUS_WAIT, out), ReceiveOutcome::Closed);
}

TEST(BoundedQueue, SendReportsClosedAndReleasesValuesOnceReceiverIsGone) {
  auto [sender, receiver] = make_bounded_queue<std::shared_ptr<int>>(4);
  auto value = std::make_shared<int>(1);
  ASSERT_EQ(sender.try_send(value), SendOutcome::Sent);
  // One reference is held here and one by the queue.
  EXPECT_EQ(value.use_count(), 2);
  { auto released = std::move(receiver); }
  EXPECT_EQ(value.use_count(), 1);  // queued values go with the receiver
  EXPECT_EQ(sender.try_send(value), SendOutcome::Closed);
  // A refused send must not hold on to its copy either.
  EXPECT_EQ(value.use_count(), 1);
}

TEST(BoundedQueue, ReleasingSenderWakesBlockedReceiver) {
  // Covers both blocking forms: the untimed receive, and a one-hour wait that could not expire
  // within the test's own limit.
  for (const bool timed : {false, true}) {
    auto [sender, receiver] = make_bounded_queue<int>(2);
    std::promise<void> waiting;
    auto consumer = std::async(std::launch::async, [&, timed] {
      waiting.set_value();
      if (!timed) return receiver.receive().has_value() ? ReceiveOutcome::Received : ReceiveOutcome::Closed;
      int out = 0;
      return receiver.receive_for(std::chrono::hours(1), out);
    });
    // Makes sure the consumer thread is running before the sender is released.
    waiting.get_future().wait();
    std::this_thread::sleep_for(20ms);  // let the consumer block; the outcome does not depend on it
    { auto released = std::move(sender); }
    ASSERT_EQ(consumer.wait_for(GENEROUS_WAIT), std::future_status::ready) << "timed=" << timed;
    EXPECT_EQ(consumer.get(), ReceiveOutcome::Closed) << "timed=" << timed;
  }
}

TEST(BoundedQueue, SendWakesBlockedReceiver) {
  auto [sender, receiver] = make_bounded_queue<int>(2);
  auto consumer = std::async(std::launch::async, [&] { return receiver.receive(); });
  // Gives the consumer time to block; if it is late, it finds 42 already queued and the result is
  // the same.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(sender.try_send(42), SendOutcome::Sent);
  ASSERT_EQ(consumer.wait_for(GENEROUS_WAIT), std::future_status::ready);
  EXPECT_EQ(consumer.get(), 42);
}

TEST(BoundedQueue, TimedReceiveReturnsTimedOutWhileOpenAndEmpty) {
  auto [sender, receiver] = make_bounded_queue<int>(1);
  int out = -1;
  EXPECT_EQ(receiver.receive_for(5ms, out), ReceiveOutcome::TimedOut);
  // A timeout leaves the output variable untouched, so it still holds -1.
  EXPECT_EQ(out, -1);
  // A timeout does not close the queue: sending still works.
  EXPECT_EQ(sender.try_send(3), SendOutcome::Sent);
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
