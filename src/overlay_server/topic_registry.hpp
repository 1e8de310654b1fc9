#pragma once
// The overlay server's in-memory caption feeds: per topic (tab id, optional overlay id) its
// registration, a short backlog, the latest configuration frame per overlay and the queues of
// the WebSocket clients that follow it; per tab the latest background frame.
//
// Locking and iteration rules:
// - The registry has no lock of its own. Every access, reads included, happens with the mutex
//   of the server's shared state held; the caption commands take it after the runtime's mutex,
//   connection threads take it alone, and nobody takes the two in the other order.
// - Nothing done under that lock waits on a client: `broadcast` offers a frame to each queue
//   without blocking and drops a client whose queue is full or closed, and releasing a sender
//   only marks its queue closed. No socket is ever written while the registry is locked; each
//   client's push thread writes what it takes from its own queue after the lock is released.
// - Frames are shared, immutable `FrameRef`s: fan-out copies a pointer, never the frame or its
//   text, and a push thread may read a frame without any lock.
// - `add_client` builds the replay list and stores the sender under one hold of the lock, so a
//   frame published at the same moment reaches the new client exactly once.
// - The iteration order of `topics`, `backgrounds` and `clients` is not part of the behaviour.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "overlay_server/bounded_queue.hpp"
#include "overlay_server/frames.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::size_t BACKLOG_LIMIT_FRAMES = 30;
inline constexpr std::size_t CLIENT_QUEUE_CAPACITY_FRAMES = 32;

using ClientId = std::uint64_t;
using FrameSender = BoundedSender<FrameRef>;
using FrameReceiver = BoundedReceiver<FrameRef>;

// An empty client queue with room for CLIENT_QUEUE_CAPACITY_FRAMES frames.
std::pair<FrameSender, FrameReceiver> make_client_queue();

// Both ids trimmed; a present overlay id is never empty, absent names the tab-wide topic.
struct TopicKey {
  std::string tab_id;
  std::optional<std::string> overlay_id;

  bool operator==(const TopicKey&) const = default;
};

struct TopicKeyHash {
  std::size_t operator()(const TopicKey& key) const;
};

struct TopicState {
  // Its tab id and overlay id equal the key's and never change.
  TopicRegistration registration;
  // "translation" and "clear" frames only, oldest first; at most BACKLOG_LIMIT_FRAMES.
  std::deque<FrameRef> frames;
  std::unordered_map<ClientId, FrameSender> clients;
  // Latest "config" frame per overlay id; the absent id sorts first.
  std::map<std::optional<std::string>, FrameRef> configs;
  // Made by a feed client and never since registered nor published to: it has nothing a later
  // client could replay, and leaves with its last client.
  bool feed_only = false;

  // Drops every backlog frame of that overlay, keeping the order of the others.
  void remove_overlay_frames(const std::string& overlay_id);
};

struct ClientSubscription {
  ClientId client_id = 0;
  // What the client must receive before anything from its queue: the tab's background frame,
  // the configurations in key order, then the backlog oldest first.
  std::vector<FrameRef> replay;
};

struct TopicRegistry {
  std::unordered_map<TopicKey, TopicState, TopicKeyHash> topics;
  std::unordered_map<std::string, FrameRef> backgrounds;
  // Saturates at the largest value instead of wrapping.
  ClientId next_client_id = 0;

  // Creates a missing topic with a registration holding only the key's two ids.
  TopicState& find_or_create_topic(TopicKey key);

  // Takes over the sender of the client's new, empty queue. Creates the topic when missing,
  // marked feed-only.
  ClientSubscription add_client(TopicKey key, FrameSender sender);

  // Releases that client's sender, which closes its queue; nothing when either is gone. A
  // feed-only topic left without clients (also after a rebind emptied it) is removed; any
  // other topic stays.
  void remove_client(const TopicKey& key, ClientId client_id);

  // Stores a normalised frame (trimmed ids, lower-case type that is one of the four frame types)
  // by its type and offers it to the clients of every topic it reaches. A "background" frame
  // goes to every topic of its tab and replaces the tab's background; it creates no topic.
  // Any other frame goes to its own topic and, when it has an overlay id, then to the tab-wide
  // topic: "translation" replaces the backlog frame with the same overlay id, "resultId" and
  // target language or is appended, "clear" empties the backlog (on the tab-wide topic, only of
  // its overlay's frames) before it is appended, "config" replaces its overlay's configuration.
  void publish(const FrameRef& frame);

  // Offers the frame to every client of the topic without waiting; a client whose queue is
  // full or closed is removed, which closes its queue.
  static void broadcast(TopicState& state, const FrameRef& frame);
};

}  // namespace dorvane_lib::overlay_server
