// The benchmark's load client, and the loopback floor.
//
//   load_client feed <port> <targets> <clients> <frames> <threads>
//     Connects the WebSocket clients (to 127.0.0.1 only; `targets` is a comma-separated list
//     the clients take in turn) and prints "connected". Then, for each
//     "go <deadline ms> <warm-up frames>" on stdin, one segment: it connects again any client
//     the server closed, starts the segment's clock and prints "started" (frames stamped
//     before it are left out, so the publisher must wait for that line), then reads with one
//     epoll loop per thread until every client has `frames` frames (their "seq" counting from
//     0 again), has been closed, or the deadline passes, and prints one JSON line. The clients stay
//     connected from one segment to the next (one the server closed connects again before the
//     next) and answer the server's pings. Each frame's
//     latency is the receive time minus its "sentNs"; the first frames, which meet cold caches
//     and fresh code paths, are counted as received but not timed. "p99_all_ns" counts every
//     timed frame that never arrived as later than any that did (-1 when more than 1 % of them
//     are missing); "histogram" lists [latency ns, count] per occupied bucket.
//   load_client floor <frames> <rate> <size> <writer cpu> <reader cpu> <warm-up frames>
//     One raw loopback TCP connection: a writer thread writes the same frames at the rate, a
//     reader thread waits in epoll and reads them; the writer's "done" line, then the same JSON
//     line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_common.hpp"

namespace {

using dorvane_bench::monotonic_ns;

// Log-linear latency histogram: 128 buckets per power of two (under 1 % error), exact below
// 128 ns; the maximum is kept exactly.
class Histogram {
 public:
  static constexpr int SUB_BITS = 7;
  static constexpr std::size_t SUB = 1u << SUB_BITS;

  void record(std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
    ++counts_[index(v)];
    ++total_;
    max_ = std::max(max_, v);
  }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
    max_ = std::max(max_, other.max_);
  }
  std::uint64_t total() const { return total_; }
  // Calls visit(bucket middle, count) for every occupied bucket, in ascending order.
  template <class Visit>
  void each_bucket(Visit visit) const {
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      if (counts_[i] != 0) visit(std::min(middle(i), max_), counts_[i]);
    }
  }
  std::uint64_t max() const { return max_; }
  // The value below which `fraction` of the samples lie (a bucket's middle). With `population`
  // above the number of samples, the missing ones count as larger than every sample; -1 when
  // the percentile falls among them.
  std::int64_t percentile(double fraction, std::uint64_t population = 0) const {
    const std::uint64_t all = std::max(population, total_);
    if (all == 0) return 0;
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(all - 1)) + 1;
    if (wanted > total_) return -1;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen >= wanted) return static_cast<std::int64_t>(std::min(middle(i), max_));
    }
    return static_cast<std::int64_t>(max_);
  }

 private:
  static std::size_t index(std::uint64_t v) {
    if (v < SUB) return static_cast<std::size_t>(v);
    const int exponent = 63 - std::countl_zero(v);
    const int shift = exponent - SUB_BITS;
    return SUB + static_cast<std::size_t>(shift) * SUB + static_cast<std::size_t>((v >> shift) & (SUB - 1));
  }
  static std::uint64_t middle(std::size_t i) {
    if (i < SUB) return i;
    const std::size_t shift = (i - SUB) / SUB;
    const std::uint64_t low = (SUB + (i - SUB) % SUB) << shift;
    return low + ((std::uint64_t{1} << shift) >> 1);
  }

  std::array<std::uint64_t, SUB + 64 * SUB> counts_{};
  std::uint64_t total_ = 0;
  std::uint64_t max_ = 0;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "load_client: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void pin_to(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

struct Feed {
  int fd = -1;
  std::string pending;  // bytes of an incomplete frame
  std::uint64_t received = 0;
  std::uint64_t next_seq = 0;
  std::uint64_t out_of_order = 0;
  bool closed = false;       // the server sent a close or ended the connection
  bool close_frame = false;  // with a close frame
};

// Upgrades one connection; the bytes after the 101 head, if any, stay in `pending`.
Feed open_feed(std::uint16_t port, const std::string& target) {
  Feed feed;
  feed.fd = connect_loopback(port);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  if (::send(feed.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    fail("send");
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char buffer[1024];
    const ssize_t got = ::recv(feed.fd, buffer, sizeof buffer, 0);
    if (got <= 0) fail("upgrade");
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (!head.starts_with("HTTP/1.1 101")) {
    std::fprintf(stderr, "load_client: upgrade refused: %s\n", head.substr(0, head.find('\r')).c_str());
    std::exit(1);
  }
  feed.pending = head.substr(head.find("\r\n\r\n") + 4);
  ::fcntl(feed.fd, F_SETFL, ::fcntl(feed.fd, F_GETFL) | O_NONBLOCK);
  return feed;
}

std::uint64_t warm_up_frames = 0;
// Frames handed over before the segment began (a replay after a reconnect) are left out.
std::int64_t segment_started_ns = 0;

// A masked pong with the ping's payload (at most 125 bytes); the mask is all zero bits.
void answer_ping(int fd, std::string_view payload) {
  std::string pong{static_cast<char>(0x8A), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  pong.append(payload);
  (void)::send(fd, pong.data(), pong.size(), MSG_NOSIGNAL);
}

// Takes every complete server frame out of `feed.pending`.
void take_frames(Feed& feed, std::int64_t received_at, Histogram& latencies) {
  std::string_view data = feed.pending;
  std::size_t used = 0;
  while (data.size() - used >= 2) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data() + used);
    std::size_t header = 2;
    std::uint64_t length = bytes[1] & 0x7F;
    if (length == 126) {
      header = 4;
      if (data.size() - used < header) break;
      length = (std::uint64_t{bytes[2]} << 8) | bytes[3];
    } else if (length == 127) {
      header = 10;
      if (data.size() - used < header) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[2 + i];
    }
    if (data.size() - used < header + length) break;
    const std::uint8_t opcode = bytes[0] & 0x0F;
    const std::string_view payload = data.substr(used + header, length);
    used += header + length;
    if (opcode == 8) {
      feed.closed = feed.close_frame = true;
      break;
    }
    if (opcode == 9 && length <= 125) answer_ping(feed.fd, payload);
    if (opcode != 1) continue;
    const auto sent = dorvane_bench::number_member(payload, "sentNs");
    const auto seq = dorvane_bench::number_member(payload, "seq");
    if (!sent || !seq || static_cast<std::int64_t>(*sent) < segment_started_ns) continue;
    if (*seq >= warm_up_frames) latencies.record(received_at - static_cast<std::int64_t>(*sent));
    ++feed.received;
    if (*seq != feed.next_seq) ++feed.out_of_order;
    feed.next_seq = *seq + 1;
  }
  feed.pending.erase(0, used);
}

struct Totals {
  Histogram latencies;
  std::uint64_t received = 0;
  std::uint64_t closed = 0;
  std::uint64_t out_of_order = 0;
  std::int64_t last_received_at = 0;
};

void read_feeds(std::vector<Feed*> feeds, std::uint64_t frames, std::int64_t deadline, Totals& totals) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) fail("epoll_create1");
  std::size_t open = 0;
  for (Feed* feed : feeds) {
    if (feed->closed) continue;
    ++open;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = feed;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, feed->fd, &event);
  }
  const auto finish = [&](Feed& feed) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, feed.fd, nullptr);
    --open;
  };
  std::vector<char> buffer(256 * 1024);
  std::array<epoll_event, 64> ready;
  for (Feed* feed : feeds) {
    if (!feed->closed && !feed->pending.empty()) take_frames(*feed, monotonic_ns(), totals.latencies);
  }
  while (open > 0) {
    const std::int64_t left_ms = (deadline - monotonic_ns()) / 1'000'000;
    if (left_ms <= 0) break;
    const int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), static_cast<int>(left_ms));
    for (int i = 0; i < count; ++i) {
      Feed& feed = *static_cast<Feed*>(ready[i].data.ptr);
      for (;;) {
        const ssize_t got = ::recv(feed.fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
          const std::int64_t now = monotonic_ns();
          feed.pending.append(buffer.data(), static_cast<std::size_t>(got));
          take_frames(feed, now, totals.latencies);
          totals.last_received_at = now;
          if (feed.closed || feed.received >= frames) break;
          continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) feed.closed = true;
        break;
      }
      if (feed.closed || feed.received >= frames) finish(feed);
    }
  }
  for (Feed* feed : feeds) {
    totals.received += feed->received;
    totals.out_of_order += feed->out_of_order;
    if (feed->closed && feed->received < frames) ++totals.closed;
  }
  ::close(poller);
}

void print_result(const char* mode, std::size_t clients, std::uint64_t frames, const Totals& totals) {
  const Histogram& h = totals.latencies;
  const std::uint64_t timed = (frames > warm_up_frames ? frames - warm_up_frames : 0) * clients;
  std::printf(
      "{\"mode\":\"%s\",\"clients\":%zu,\"frames\":%llu,\"expected\":%llu,\"received\":%llu,\"closed_clients\":%llu,"
      "\"out_of_order\":%llu,\"timed\":%llu,\"p50_ns\":%lld,\"p99_ns\":%lld,\"p99_all_ns\":%lld,\"max_ns\":%llu,"
      "\"last_received_ns\":%lld,\"histogram\":[",
      mode, clients, static_cast<unsigned long long>(frames), static_cast<unsigned long long>(frames * clients),
      static_cast<unsigned long long>(totals.received), static_cast<unsigned long long>(totals.closed),
      static_cast<unsigned long long>(totals.out_of_order), static_cast<unsigned long long>(h.total()),
      static_cast<long long>(h.percentile(0.50)), static_cast<long long>(h.percentile(0.99)),
      static_cast<long long>(h.percentile(0.99, timed)), static_cast<unsigned long long>(h.max()),
      static_cast<long long>(totals.last_received_at));
  const char* separator = "";
  h.each_bucket([&](std::uint64_t value, std::uint64_t count) {
    std::printf("%s[%llu,%llu]", separator, static_cast<unsigned long long>(value),
                static_cast<unsigned long long>(count));
    separator = ",";
  });
  std::printf("]}\n");
  std::fflush(stdout);
}

int run_feed(std::uint16_t port, const std::string& target_list, std::size_t clients, std::uint64_t frames,
             std::size_t threads) {
  std::vector<std::string> targets;
  for (std::size_t start = 0; start <= target_list.size();) {
    const std::size_t comma = std::min(target_list.find(',', start), target_list.size());
    targets.push_back(target_list.substr(start, comma - start));
    start = comma + 1;
  }
  std::vector<std::unique_ptr<Feed>> feeds;
  for (std::size_t i = 0; i < clients; ++i) {
    feeds.push_back(std::make_unique<Feed>(open_feed(port, targets[i % targets.size()])));
  }
  std::printf("connected\n");
  std::fflush(stdout);
  threads = std::max<std::size_t>(1, std::min(threads, clients));
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    long deadline_ms = 0;
    unsigned long long warm_up = 0;
    if (std::sscanf(line.c_str(), "go %ld %llu", &deadline_ms, &warm_up) != 2) return 2;
    warm_up_frames = warm_up;
    for (std::size_t i = 0; i < clients; ++i) {
      Feed& feed = *feeds[i];
      // A client the server cut off comes back, as a browser source would.
      if (feed.closed) {
        ::close(feed.fd);
        feed = open_feed(port, targets[i % targets.size()]);
      }
      feed.received = feed.next_seq = feed.out_of_order = 0;
    }
    segment_started_ns = monotonic_ns();
    const std::int64_t deadline = segment_started_ns + deadline_ms * 1'000'000;
    // The publisher starts only on this line: a frame stamped before the clock above would
    // be taken for one of an earlier segment and dropped.
    std::printf("started\n");
    std::fflush(stdout);
    // Histograms are large: on the heap.
    auto totals = std::make_unique<Totals[]>(threads);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < threads; ++t) {
      std::vector<Feed*> mine;
      for (std::size_t i = t; i < clients; i += threads) mine.push_back(feeds[i].get());
      readers.emplace_back(read_feeds, std::move(mine), frames, deadline, std::ref(totals[t]));
    }
    for (auto& reader : readers) reader.join();
    auto all = std::make_unique<Totals>();
    for (std::size_t t = 0; t < threads; ++t) {
      const Totals& part = totals[t];
      all->latencies.merge(part.latencies);
      all->received += part.received;
      all->closed += part.closed;
      all->out_of_order += part.out_of_order;
      all->last_received_at = std::max(all->last_received_at, part.last_received_at);
    }
    print_result("feed", clients, frames, *all);
  }
  return 0;
}

int run_floor(std::uint64_t frames, double rate, std::size_t size, int writer_cpu, int reader_cpu) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("listen");
  }
  Feed reader;
  reader.fd = connect_loopback(ntohs(address.sin_port));
  const int writer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (writer < 0) fail("accept");
  const int on = 1;
  ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(reader.fd, F_SETFL, ::fcntl(reader.fd, F_GETFL) | O_NONBLOCK);

  // Records are fixed-size: the same frame text, without WebSocket framing.
  std::thread writing([&] {
    pin_to(writer_cpu);
    dorvane_bench::publish_paced(
        dorvane_bench::RunRequest{rate, frames, size}, [&](std::uint64_t seq, std::int64_t sent) {
          const std::string text = dorvane_bench::frame_text(seq, sent, size);
          if (::send(writer, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            fail("write");
        });
  });
  pin_to(reader_cpu);
  auto owned = std::make_unique<Totals>();
  Totals& totals = *owned;
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, reader.fd, &event);
  const std::int64_t deadline =
      monotonic_ns() + static_cast<std::int64_t>(1e9 * static_cast<double>(frames) / rate) + 2'000'000'000;
  std::vector<char> buffer(64 * 1024);
  while (totals.received < frames && monotonic_ns() < deadline) {
    if (::epoll_wait(poller, &event, 1, 100) <= 0) continue;
    for (;;) {
      const ssize_t got = ::recv(reader.fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      const std::int64_t now = monotonic_ns();
      reader.pending.append(buffer.data(), static_cast<std::size_t>(got));
      while (reader.pending.size() >= size) {
        const std::string_view record(reader.pending.data(), size);
        const auto sent = dorvane_bench::number_member(record, "sentNs");
        const auto seq = dorvane_bench::number_member(record, "seq");
        if (sent && seq) {
          if (*seq >= warm_up_frames) totals.latencies.record(now - static_cast<std::int64_t>(*sent));
          ++totals.received;
        }
        reader.pending.erase(0, size);
      }
    }
  }
  writing.join();
  print_result("floor", 1, frames, totals);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "feed") {
    return run_feed(static_cast<std::uint16_t>(std::stoi(args[1])), args[2], std::stoul(args[3]), std::stoull(args[4]),
                    std::stoul(args[5]));
  }
  if (args.size() == 7 && args[0] == "floor") {
    warm_up_frames = std::stoull(args[6]);
    return run_floor(std::stoull(args[1]), std::stod(args[2]), std::stoul(args[3]), std::stoi(args[4]),
                     std::stoi(args[5]));
  }
  std::fprintf(stderr,
               "usage: load_client feed <port> <target> <clients> <frames> <threads>\n"
               "       load_client floor <frames> <rate> <size> <writer cpu> <reader cpu> <warm-up frames>\n");
  return 2;
}
