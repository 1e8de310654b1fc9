// The overlay server under load: the real server on a free loopback port serving the
// application's embedded front-end, and a publisher that calls publish_frame with the
// benchmark's frames, as the command table would. Control protocol: bench_common.hpp.

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app_config/context.hpp"
#include "app_config/embedded.hpp"
#include "bench_common.hpp"
#include "overlay_server/app_asset_source.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/lifecycle.hpp"

namespace {

using namespace dorvane_lib::overlay_server;

nlohmann::json bench_frame(std::uint64_t seq, std::int64_t sent_ns, std::size_t size) {
  return {{"tabId", dorvane_bench::TAB_ID},
          {"type", "translation"},
          {"resultId", "r" + std::to_string(seq)},
          {"sentNs", sent_ns},
          {"seq", seq},
          {"text", std::string(dorvane_bench::padding_for(seq, sent_ns, size), 'x')}};
}

// The frame the server sends must be the bytes every peer sends.
bool encodes_like_the_peers(std::size_t size) {
  auto frame = read_obs_frame(bench_frame(7, 123456789, size));
  if (!frame) return false;
  auto text = encode_frame_json(frame.value());
  return text.ok() && text.value() == dorvane_bench::frame_text(7, 123456789, size);
}

}  // namespace

int main() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  static const auto context = dorvane_lib::app_config::build_context(dorvane_lib::generated::embedded_assets());
  static ObsServer server;
  auto port = server.start(0, std::make_shared<AppAssetSource>(context));
  if (!port) {
    std::fprintf(stderr, "start: %s\n", port.error().c_str());
    return 1;
  }
  std::printf("ready %u\n", static_cast<unsigned>(*port));
  std::fflush(stdout);

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    const auto run = dorvane_bench::parse_run(line);
    if (!run || !encodes_like_the_peers(run->size)) {
      std::fprintf(stderr, "bad request: %s\n", line.c_str());
      return 2;
    }
    dorvane_bench::publish_paced(*run, [&](std::uint64_t seq, std::int64_t sent_ns) {
      if (auto published = publish_frame(server, bench_frame(seq, sent_ns, run->size)); !published) {
        std::fprintf(stderr, "publish: %s\n", published.error().c_str());
        std::_Exit(3);
      }
    });
  }
  // The server's threads end with the process.
  std::fflush(stdout);
  std::_Exit(0);
}
