// The overlay server under load: the real server on a free loopback port serving the
// application's embedded front-end, and a publisher that calls publish_frame with the
// benchmark's frames, as the command table would. Control protocol: bench_common.hpp, plus
//   stdout "publish <p50 ns> <p99 ns> <max ns>"  after each "done": how long publish_frame took
//   stdin  "topics <count>"  registers that many topics with 256-byte ids and labels, as a
//                            large setup page would show them; answers "topics <count>"

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "embedded/generated.hpp"
#include "overlay_server/app_asset_source.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/lifecycle.hpp"

namespace {

using namespace dorvane_lib::overlay_server;

nlohmann::json bench_frame(std::uint64_t seq, std::int64_t sent_ns, std::size_t size, bool overlay) {
  nlohmann::json frame = {{"tabId", dorvane_bench::TAB_ID},
                          {"type", "translation"},
                          {"resultId", "r" + std::to_string(seq)},
                          {"sentNs", sent_ns},
                          {"seq", seq},
                          {"text", std::string(dorvane_bench::padding_for(seq, sent_ns, size, overlay), 'x')}};
  if (overlay) frame["overlayId"] = dorvane_bench::OVERLAY_ID;
  return frame;
}

// The frame the server sends must be the bytes every peer sends.
bool encodes_like_the_peers(std::size_t size, bool overlay) {
  auto frame = read_obs_frame(bench_frame(7, 123456789, size, overlay));
  if (!frame) return false;
  auto text = encode_frame_json(frame.value());
  return text.ok() && text.value() == dorvane_bench::frame_text(7, 123456789, size, overlay);
}

std::int64_t percentile(std::vector<std::int64_t>& values, double fraction) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void register_topics(ObsServer& server, int count) {
  for (int i = 0; i < count; ++i) {
    std::string id = "page-" + std::to_string(i) + "-";
    id.resize(256, 'p');
    TopicRegistration topic{id,
                            id,
                            "session-" + std::to_string(i),
                            "Session " + std::to_string(i),
                            "Venue",
                            "Overlay " + std::to_string(i),
                            "en"};
    if (auto registered = register_topic(server, std::move(topic)); !registered) {
      std::fprintf(stderr, "register: %s\n", registered.error().c_str());
      std::_Exit(3);
    }
  }
  std::printf("topics %d\n", count);
  std::fflush(stdout);
}

}  // namespace

int main() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  static ObsServer server;
  auto port = server.start(0, std::make_shared<AppAssetSource>(dorvane_lib::generated::embedded_assets()));
  if (!port) {
    std::fprintf(stderr, "start: %s\n", port.error().c_str());
    return 1;
  }
  std::printf("ready %u\n", static_cast<unsigned>(*port));
  std::fflush(stdout);

  std::vector<std::int64_t> durations;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (int count = 0; std::sscanf(line.c_str(), "topics %d", &count) == 1) {
      register_topics(server, count);
      continue;
    }
    const auto run = dorvane_bench::parse_run(line);
    if (!run || !encodes_like_the_peers(run->size, run->overlay)) {
      std::fprintf(stderr, "bad request: %s\n", line.c_str());
      return 2;
    }
    durations.clear();
    durations.reserve(run->count);
    dorvane_bench::publish_paced(*run, [&](std::uint64_t seq, std::int64_t sent_ns) {
      // The frame is built before the clock starts: the bridge hands publish_frame a parsed value.
      const nlohmann::json frame = bench_frame(seq, sent_ns, run->size, run->overlay);
      const std::int64_t started = dorvane_bench::monotonic_ns();
      if (auto published = publish_frame(server, frame); !published) {
        std::fprintf(stderr, "publish: %s\n", published.error().c_str());
        std::_Exit(3);
      }
      durations.push_back(dorvane_bench::monotonic_ns() - started);
    });
    const std::int64_t most = durations.empty() ? 0 : *std::max_element(durations.begin(), durations.end());
    std::printf("publish %lld %lld %lld\n", static_cast<long long>(percentile(durations, 0.5)),
                static_cast<long long>(percentile(durations, 0.99)), static_cast<long long>(most));
    std::fflush(stdout);
  }
  // The server's threads end with the process.
  std::fflush(stdout);
  std::_Exit(0);
}
