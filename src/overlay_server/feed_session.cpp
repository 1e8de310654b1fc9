#include "overlay_server/feed_session.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "obs_http/handshake.hpp"
#include "obs_websocket/byte_io.hpp"
#include "obs_websocket/frame_reader.hpp"
#include "overlay_server/text.hpp"
#include "support/thread.hpp"

namespace dorvane_lib::overlay_server {

namespace {

using obs_websocket::LockedWsWriter;
using obs_websocket::Opcode;

// How often a push thread waiting for frames looks whether its session has ended without
// closing its queue (possible only when the shared state's lock was poisoned).
constexpr std::chrono::seconds PUSH_WAKE_INTERVAL{1};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void refuse(obs_http::HttpRequest request, std::uint16_t status, std::string_view text) {
  auto response = obs_http::HttpResponse::from_string(text);
  response.status = status;
  std::move(request).respond(response);
}

// Writes the frames, each as one text message, in one gathered write. False when the write
// fails, or after writing those before a frame that has no text. `payloads` is scratch space
// kept by the caller, so that a batch allocates nothing.
bool send_texts(LockedWsWriter& shared, const std::vector<FrameRef>& frames, std::vector<std::string_view>& payloads) {
  payloads.clear();
  for (const FrameRef& frame : frames) {
    if (!frame->json.ok()) break;
    payloads.push_back(frame->json.value());
  }
  support::PoisonGuard guard(shared.mutex);
  if (guard.poisoned()) return false;  // WRITER_POISONED_TEXT; the error itself is dropped
  return shared.writer.send_texts(payloads).ok() && payloads.size() == frames.size();
}

// The end of a session as its reader announces it: the push thread's loop reads the flag, and
// after sending its close the push thread waits for it.
struct SessionEnd {
  std::atomic<bool> over{false};
  std::mutex mutex;
  std::condition_variable announced;

  void announce() {
    {
      std::lock_guard lock(mutex);
      over.store(true);
    }
    announced.notify_all();
  }
  // False when `deadline` passed first.
  bool wait_until(obs_websocket::Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return announced.wait_until(lock, deadline, [this] { return over.load(); });
  }
};

void ws_client_thread(const std::shared_ptr<LockedWsWriter>& shared, std::vector<FrameRef> initial,
                      FrameReceiver receiver, SessionEnd& session_end) {
  // A push thread that a publish wakes does not preempt the publisher, so that the frame is
  // offered to every client before any of them writes it; idle cores still take it at once.
  const sched_param batch{};
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  const PushEnd end = push_frames(*shared, std::move(initial), receiver, session_end.over);
  std::optional<obs_websocket::Clock::time_point> grace_ends;
  {
    support::PoisonGuard guard(shared->mutex);
    if (guard.poisoned()) return;
    if (end == PushEnd::failed) {
      shared->writer.mark_close_sent();
      shared->writer.shutdown(obs_websocket::ShutdownHow::both);
      return;
    }
    // The reader goes on until the client answers the close, the stream ends or the grace
    // period after the close runs out.
    shared->writer.close_once(obs_websocket::close_code::going_away);
    shared->writer.shutdown(obs_websocket::ShutdownHow::write);
    if (const auto sent_at = shared->writer.close_sent_at()) grace_ends = *sent_at + obs_websocket::closing_grace;
  }
  // A reader already waiting for a frame began that wait before the close and only sees the
  // grace at its next read: end its wait when the grace runs out.
  if (!grace_ends || session_end.wait_until(*grace_ends)) return;
  support::PoisonGuard guard(shared->mutex);
  if (!guard.poisoned()) shared->writer.shutdown(obs_websocket::ShutdownHow::both);
}

// Removes the client from its topic unless the shared state's lock is poisoned.
struct RemoveClient {
  TopicKey key;
  SharedHandle shared;
  ClientId client_id;

  void operator()() const {
    support::PoisonGuard guard(shared->mutex);
    if (!guard.poisoned()) shared->state.registry.remove_client(key, client_id);
  }
};

}  // namespace

PushEnd push_frames(LockedWsWriter& writer, std::vector<FrameRef> initial, FrameReceiver& receiver,
                    const std::atomic<bool>& session_over) {
  std::vector<std::string_view> payloads;
  payloads.reserve(std::max(initial.size(), CLIENT_QUEUE_CAPACITY_FRAMES));
  if (!initial.empty() && !send_texts(writer, initial, payloads)) return PushEnd::failed;
  std::vector<FrameRef> batch = std::move(initial);
  batch.clear();
  batch.reserve(CLIENT_QUEUE_CAPACITY_FRAMES);
  for (;;) {
    switch (receiver.receive_all_for(PUSH_WAKE_INTERVAL, batch)) {
      case ReceiveOutcome::Received: {
        const bool sent = send_texts(writer, batch, payloads);
        batch.clear();
        if (!sent) return PushEnd::failed;
        break;
      }
      case ReceiveOutcome::Closed: return PushEnd::finished;
      case ReceiveOutcome::TimedOut:
        if (session_over.load()) return PushEnd::failed;
        break;
    }
  }
}

Status serve(obs_http::TcpStream stream, const WsSettings& settings, std::vector<FrameRef> initial,
             FrameReceiver receiver, std::function<void()> on_end) {
  (void)stream.set_nodelay(true);
  if (auto set = stream.set_read_timeout(settings.read_timeout); !set) return set;
  if (auto set = stream.set_write_timeout(settings.write_timeout); !set) return set;
  auto reader_stream = stream.try_clone();
  if (!reader_stream) return Error{reader_stream.error()};
  auto shutdown_stream = stream.try_clone();
  if (!shutdown_stream) return Error{shutdown_stream.error()};

  auto writer = std::make_shared<LockedWsWriter>(std::make_unique<obs_websocket::SocketSink>(std::move(stream)));
  auto session_end = std::make_shared<SessionEnd>();
  auto push = support::Thread::start(THREAD_STACK_BYTES, [writer, initial = std::move(initial),
                                                          receiver = std::move(receiver), session_end]() mutable {
    ws_client_thread(writer, std::move(initial), std::move(receiver), *session_end);
  });
  // Without a push thread the session is abandoned: the socket closes without a close frame and
  // the released queue is dropped by the registry at its next fan-out.
  if (!push) return {};

  {
    obs_websocket::SocketSource source(std::move(*reader_stream));
    obs_websocket::FrameReader reader(source);
    std::uint32_t unanswered_pings = 0;
    for (bool open = true; open;) {
      switch (reader.step(*writer)) {
        case obs_websocket::FrameOutcome::proceed: unanswered_pings = 0; break;
        case obs_websocket::FrameOutcome::end: open = false; break;
        case obs_websocket::FrameOutcome::idle: {
          support::PoisonGuard guard(writer->mutex);
          if (guard.poisoned() || writer->writer.close_sent() || unanswered_pings >= settings.idle_ping_limit ||
              !writer->writer.send(Opcode::ping, {}).ok()) {
            open = false;
          } else {
            ++unanswered_pings;
          }
          break;
        }
      }
    }
  }
  // Wakes a push thread blocked in a write; takes no lock.
  shutdown_stream->shutdown(obs_http::ShutdownHow::both);
  session_end->announce();
  on_end();
  push->join();
  return {};
}

void handle_ws_upgrade(SharedHandle shared, obs_http::HttpRequest request, const QueryMap& query,
                       std::uint64_t admitted_at) {
  if (request.method != "GET") return refuse(std::move(request), 405, METHOD_NOT_ALLOWED_TEXT);
  const auto connection = header_value(request.headers, "Connection");
  if (!connection || ascii_lower(*connection).find("upgrade") == std::string::npos) {
    return refuse(std::move(request), 400, BAD_REQUEST_TEXT);
  }
  const auto upgrade = header_value(request.headers, "Upgrade");
  if (!upgrade || ascii_lower(*upgrade) != "websocket") return refuse(std::move(request), 400, BAD_REQUEST_TEXT);
  const auto tab = query.find("tab");
  if (tab == query.end() || is_blank(tab->second)) return refuse(std::move(request), 400, MISSING_TAB_TEXT);
  const auto overlay = query.find("overlay");
  TopicKey key{std::string(trim_white_space(tab->second)),
               overlay == query.end() ? std::nullopt : normalize_opt(overlay->second)};
  if (key.tab_id.size() > MAX_FEED_ID_BYTES || key.overlay_id.value_or("").size() > MAX_FEED_ID_BYTES) {
    return refuse(std::move(request), 400, BAD_REQUEST_TEXT);
  }
  const auto client_key = header_value(request.headers, "Sec-WebSocket-Key");
  if (!client_key) return refuse(std::move(request), 400, MISSING_KEY_TEXT);

  auto connection_stream = std::move(request).upgrade_to_websocket(websocket_accept_key(*client_key));
  if (!connection_stream) return;
  serve_feed(std::move(shared), std::move(key), std::move(*connection_stream), admitted_at);
}

void serve_feed(SharedHandle shared, TopicKey key, obs_http::TcpStream stream, std::uint64_t admitted_at) {
  auto [sender, receiver] = make_client_queue();
  std::optional<ClientSubscription> subscription;
  WsSettings settings;
  {
    support::PoisonGuard guard(shared->mutex);
    if (guard.poisoned()) return;
    settings = shared->state.ws;
    if (shared->state.rebinds == admitted_at) subscription = shared->state.registry.add_client(key, std::move(sender));
  }
  if (!subscription) {
    // Admitted before a rebind dropped every feed: its queue closed unsubscribed, the feed ends
    // with a close frame like the feeds the rebind dropped instead of outliving the old mode.
    { const auto dropped = std::move(sender); }
    (void)serve(std::move(stream), settings, {}, std::move(receiver), [] {});
    return;
  }
  const ClientId client_id = subscription->client_id;
  (void)serve(std::move(stream), settings, std::move(subscription->replay), std::move(receiver),
              RemoveClient{std::move(key), std::move(shared), client_id});
}

}  // namespace dorvane_lib::overlay_server
