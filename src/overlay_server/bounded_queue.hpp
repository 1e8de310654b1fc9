#pragma once
// A bounded hand-over of values from one producer to one consumer, each on its own thread.
//
// The sending end never blocks: `try_send` reports Full or Closed instead of waiting, so a
// producer holding a lock never waits on a consumer. The receiving end blocks, without a
// timeout or with one. Releasing the sender closes the queue and wakes a waiting receiver,
// which still gets every value already queued and only then sees Closed. Releasing the
// receiver frees what is queued and makes every later `try_send` report Closed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dorvane_lib::overlay_server {

enum class SendOutcome { Sent, Full, Closed };
enum class ReceiveOutcome { Received, TimedOut, Closed };

namespace detail {

template <class T>
struct BoundedQueueState {
  explicit BoundedQueueState(std::size_t capacity) : slots(capacity) {}

  std::mutex mutex;
  std::condition_variable readable;
  std::vector<T> slots;  // ring buffer of `count` values from `head`
  std::size_t head = 0;
  std::size_t count = 0;
  bool sender_alive = true;
  bool receiver_alive = true;

  // Caller holds `mutex` and has checked count > 0.
  T pop() {
    T value = std::move(slots[head]);
    slots[head] = T{};
    head = (head + 1) % slots.size();
    --count;
    return value;
  }
};

}  // namespace detail

template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::BoundedQueueState<T>> state) : state_(std::move(state)) {}
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedSender() { close(); }

  // Consumes the value; on Full or Closed it is released here.
  SendOutcome try_send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendOutcome::Closed;
      if (state_->count == state_->slots.size()) return SendOutcome::Full;
      state_->slots[(state_->head + state_->count) % state_->slots.size()] = std::move(value);
      ++state_->count;
    }
    state_->readable.notify_one();
    return SendOutcome::Sent;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::BoundedQueueState<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedQueueState<T>> state) : state_(std::move(state)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedReceiver() { close(); }

  // Blocks until a value arrives; none once the queue is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return state_->count > 0 || !state_->sender_alive; });
    if (state_->count == 0) return std::nullopt;
    return state_->pop();
  }

  // Blocks for at most `timeout`; `out` is set only when the outcome is Received.
  template <class Rep, class Period>
  ReceiveOutcome receive_for(std::chrono::duration<Rep, Period> timeout, T& out) {
    std::unique_lock lock(state_->mutex);
    const bool woken =
        state_->readable.wait_for(lock, timeout, [&] { return state_->count > 0 || !state_->sender_alive; });
    if (state_->count > 0) {
      out = state_->pop();
      return ReceiveOutcome::Received;
    }
    return woken ? ReceiveOutcome::Closed : ReceiveOutcome::TimedOut;
  }

  // As receive_for, but takes every value queued at that moment, oldest first, appending them
  // to `out`; allocates only when `out` has to grow.
  template <class Rep, class Period>
  ReceiveOutcome receive_all_for(std::chrono::duration<Rep, Period> timeout, std::vector<T>& out) {
    std::unique_lock lock(state_->mutex);
    const bool woken =
        state_->readable.wait_for(lock, timeout, [&] { return state_->count > 0 || !state_->sender_alive; });
    if (state_->count == 0) return woken ? ReceiveOutcome::Closed : ReceiveOutcome::TimedOut;
    while (state_->count > 0) out.push_back(state_->pop());
    return ReceiveOutcome::Received;
  }

  // As receive_all_for without waiting: TimedOut when nothing is queued and the queue is open.
  ReceiveOutcome try_receive_all(std::vector<T>& out) {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) return state_->sender_alive ? ReceiveOutcome::TimedOut : ReceiveOutcome::Closed;
    while (state_->count > 0) out.push_back(state_->pop());
    return ReceiveOutcome::Received;
  }

 private:
  void close() {
    if (!state_) return;
    std::vector<T> released;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      released.swap(state_->slots);
      state_->count = 0;
    }
    state_.reset();
  }

  std::shared_ptr<detail::BoundedQueueState<T>> state_;
};

// `capacity` must be at least 1.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedQueueState<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace dorvane_lib::overlay_server
