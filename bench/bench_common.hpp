#pragma once
// What the benchmark's servers and its load client share.
//
// The caption frame, byte for byte the same in every server: a "translation"
// frame of the overlay server's JSON form whose "sentNs" is the publisher's monotonic clock
// (CLOCK_MONOTONIC, shared by every process on the machine) when it handed the frame over, and
// whose "text" pads it to the cell's size. The load client reads "seq" and "sentNs" back.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane_bench {

inline std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline void sleep_until_ns(std::int64_t deadline_ns) {
  const timespec until{static_cast<time_t>(deadline_ns / 1'000'000'000),
                       static_cast<long>(deadline_ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

// The publishers' control protocol, one line each way:
//   stdin  "run <frames per second> <frames> <frame bytes>[ overlay]"  then  "done <frames> <elapsed ns>"
//          ("overlay": the frames carry OVERLAY_ID; only the overlay server takes it)
//   stdin  "quit"                                             ends the process
//   stdout "ready <port>"                                     once the server listens
struct RunRequest {
  double rate = 0;
  std::uint64_t count = 0;
  std::size_t size = 0;
  bool overlay = false;
};

inline std::optional<RunRequest> parse_run(const std::string& line) {
  RunRequest run;
  unsigned long long count = 0;
  unsigned long size = 0;
  char flag[16] = {};
  const int read = std::sscanf(line.c_str(), "run %lf %llu %lu %15s", &run.rate, &count, &size, flag);
  if (read < 3 || run.rate <= 0) return std::nullopt;
  if (read == 4 && std::string_view(flag) != "overlay") return std::nullopt;
  run.count = count;
  run.size = size;
  run.overlay = read == 4;
  return run;
}

// Calls publish(seq, sent_ns) for every frame at its slot on an absolute schedule (a publisher
// that falls behind catches up without sleeping), then reports "done".
template <class Publish>
void publish_paced(const RunRequest& run, Publish publish) {
  const std::int64_t start = monotonic_ns();
  const double period_ns = 1e9 / run.rate;
  for (std::uint64_t seq = 0; seq < run.count; ++seq) {
    const auto slot = start + static_cast<std::int64_t>(period_ns * static_cast<double>(seq));
    if (slot > monotonic_ns()) sleep_until_ns(slot);
    publish(seq, monotonic_ns());
  }
  std::printf("done %llu %lld\n", static_cast<unsigned long long>(run.count),
              static_cast<long long>(monotonic_ns() - start));
  std::fflush(stdout);
}

inline constexpr std::string_view TAB_ID = "bench";
// The overlay of the realistic path: its frames reach the overlay topic and the tab-wide one.
inline constexpr std::string_view OVERLAY_ID = "o1";

// Members in the overlay server's order: "tabId", "overlayId", "type", then the rest by key.
inline std::string frame_prefix(std::uint64_t seq, std::int64_t sent_ns, bool overlay = false) {
  char text[192];
  const std::string overlay_member = overlay ? R"(,"overlayId":")" + std::string(OVERLAY_ID) + "\"" : std::string();
  const int length = std::snprintf(
      text, sizeof text,
      R"({"tabId":"%.*s"%s,"type":"translation","resultId":"r%llu","sentNs":%lld,"seq":%llu,"text":")",
      static_cast<int>(TAB_ID.size()), TAB_ID.data(), overlay_member.c_str(), static_cast<unsigned long long>(seq),
      static_cast<long long>(sent_ns), static_cast<unsigned long long>(seq));
  return std::string(text, static_cast<std::size_t>(length));
}

// How many padding characters make the whole frame `size` bytes (at least one).
inline std::size_t padding_for(std::uint64_t seq, std::int64_t sent_ns, std::size_t size, bool overlay = false) {
  const std::size_t fixed = frame_prefix(seq, sent_ns, overlay).size() + 2;  // the closing "}
  return size > fixed ? size - fixed : 1;
}

inline std::string frame_text(std::uint64_t seq, std::int64_t sent_ns, std::size_t size, bool overlay = false) {
  std::string frame = frame_prefix(seq, sent_ns, overlay);
  frame.append(padding_for(seq, sent_ns, size, overlay), 'x');
  frame.append("\"}");
  return frame;
}

// The unsigned number after `"<key>":`, if the text has one.
inline std::optional<std::uint64_t> number_member(std::string_view text, std::string_view key) {
  char pattern[32];
  const int length = std::snprintf(pattern, sizeof pattern, "\"%.*s\":", static_cast<int>(key.size()), key.data());
  const auto at = text.find(std::string_view(pattern, static_cast<std::size_t>(length)));
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = at + static_cast<std::size_t>(length);
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return value;
}

}  // namespace dorvane_bench
