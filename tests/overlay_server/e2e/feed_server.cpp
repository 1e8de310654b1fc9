// A test-only overlay server for clients from other processes:
//   overlay_feed_server [--port <port>] [<directory>]
// It listens on 127.0.0.1 only (in LAN mode too), on a free port or the given one (which a LAN
// rebind keeps), and serves a few fixed files, or the files under the directory (the front-end's
// built dist/). It prints "ready <port>" and then answers one command per line on standard input
// with one line on standard output:
//   publish <frame json>            -> ok | error <text>
//   register <registration json>    -> ok | error <text>
//   unregister <tab id> [overlay]   -> ok | error <text>
//   lan on|off                      -> <server info json> | error <text>
//   info                            -> <server info json> | error <text>
//   clients <tab id> [overlay]      -> <number of feed clients of that topic>
// It ends when standard input ends.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "obs_websocket/signals.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/lifecycle.hpp"

namespace {

using namespace dorvane_lib;
using namespace dorvane_lib::overlay_server;

class FixedAssets final : public AssetSource {
 public:
  std::optional<std::string> load(std::string_view path) const override {
    static const std::map<std::string, std::string, std::less<>> FILES{
        {"index.html",
         "<!DOCTYPE html><html><head><script src=\"/assets/feed.js\"></script></head>"
         "<body>browser source</body></html>"},
        {"assets/feed.js", "window.feedScriptLoaded = true;"},
    };
    const auto found = FILES.find(path);
    if (found == FILES.end()) return std::nullopt;
    return found->second;
  }
};

// Files under `root`; a path with an empty, "." or ".." piece names no file.
class DirectoryAssets final : public AssetSource {
 public:
  explicit DirectoryAssets(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<std::string> load(std::string_view path) const override {
    std::filesystem::path file = root_;
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
      file /= std::string(piece);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    std::error_code error;
    if (file == root_ || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
};

std::string status_line(const Status& status) { return status.ok() ? "ok" : "error " + status.error(); }

std::string info_line(const Result<ObsServerInfo>& info) {
  return info.ok() ? server_info_to_json(*info).dump() : "error " + info.error();
}

std::optional<std::string> optional_word(std::istringstream& in) {
  std::string word;
  if (in >> word) return word;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  obs_websocket::ignore_broken_pipe_signal();
  ServerOptions options;
  options.lan_listen_host = "127.0.0.1";
  options.lan_address_probe = [] { return std::optional<std::string>(); };
  ObsServer server(options);
  std::uint16_t wanted_port = 0;
  std::shared_ptr<const AssetSource> assets = std::make_shared<FixedAssets>();
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--port" && index + 1 < argc) {
      wanted_port = static_cast<std::uint16_t>(std::stoul(argv[++index]));
    } else {
      assets = std::make_shared<DirectoryAssets>(argument);
    }
  }
  auto port = server.start(wanted_port, assets);
  if (!port) {
    std::cout << "error " << port.error() << std::endl;
    return 1;
  }
  std::cout << "ready " << *port << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::istringstream words(rest);
    if (command == "publish") {
      const auto frame = nlohmann::json::parse(rest, nullptr, false);
      std::cout << status_line(publish_frame(server, frame)) << std::endl;
    } else if (command == "register") {
      auto registration = read_topic_registration(nlohmann::json::parse(rest, nullptr, false));
      std::cout << (registration ? status_line(register_topic(server, *registration)) : "error " + registration.error())
                << std::endl;
    } else if (command == "unregister") {
      const std::string tab = optional_word(words).value_or("");
      std::cout << status_line(unregister_topic(server, tab, optional_word(words))) << std::endl;
    } else if (command == "lan") {
      std::cout << info_line(server.set_lan_mode(rest == "on")) << std::endl;
    } else if (command == "info") {
      std::cout << info_line(server.server_info()) << std::endl;
    } else if (command == "clients") {
      TopicKey key{optional_word(words).value_or(""), optional_word(words)};
      const SharedHandle shared = server.shared();
      support::PoisonGuard guard(shared->mutex);
      const auto topic = shared->state.registry.topics.find(key);
      std::cout << (topic == shared->state.registry.topics.end() ? 0 : topic->second.clients.size()) << std::endl;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
