// Peer: a thread-per-connection WebSocket broadcaster on Boost.Beast, written the way a user
// would: every connection thread writes what the publisher appends to its own queue. It serves
// "/ws?..." upgrades and one static file; control protocol: bench_common.hpp.
// By default a client that cannot keep up is never dropped: its frames wait in its queue,
// without a bound. With --bounded, as the overlay server does: a frame that finds 32 frames in
// a client's queue cuts that client off; its thread writes what is queued, then a close 1001.

#include <sys/prctl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "bench_common.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Frame = std::shared_ptr<const std::string>;

constexpr std::size_t QUEUE_LIMIT_FRAMES = 32;
bool bounded = false;

struct Client {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Frame> queue;
  bool cut = false;
};

std::mutex clients_mutex;
std::list<std::shared_ptr<Client>> clients;
std::string static_target;
std::string static_body;

void broadcast(const Frame& frame) {
  std::lock_guard lock(clients_mutex);
  for (auto client = clients.begin(); client != clients.end();) {
    bool cut = false;
    {
      std::lock_guard queue_lock((*client)->mutex);
      if (bounded && (*client)->queue.size() >= QUEUE_LIMIT_FRAMES) {
        cut = (*client)->cut = true;
      } else {
        (*client)->queue.push_back(frame);
      }
    }
    (*client)->wake.notify_one();
    client = cut ? clients.erase(client) : std::next(client);
  }
}

void feed(websocket::stream<tcp::socket>& ws) {
  auto client = std::make_shared<Client>();
  {
    std::lock_guard lock(clients_mutex);
    clients.push_back(client);
  }
  try {
    ws.text(true);
    for (;;) {
      Frame frame;
      {
        std::unique_lock lock(client->mutex);
        client->wake.wait(lock, [&] { return !client->queue.empty() || client->cut; });
        if (client->queue.empty()) break;
        frame = std::move(client->queue.front());
        client->queue.pop_front();
      }
      ws.write(asio::buffer(*frame));
    }
    ws.close(websocket::close_code::going_away);
  } catch (const std::exception&) {
  }
  std::lock_guard lock(clients_mutex);
  clients.remove(client);
}

void session(tcp::socket socket) {
  try {
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    if (websocket::is_upgrade(request)) {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(request);
      feed(ws);
      return;
    }
    const bool found = request.target() == static_target;
    http::response<http::string_body> response{found ? http::status::ok : http::status::not_found, request.version()};
    response.set(http::field::content_type, found ? "application/javascript" : "text/plain; charset=utf-8");
    response.body() = found ? static_body : "Not found";
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  } catch (const std::exception&) {
  }
}

}  // namespace

// Arguments: [--bounded] and the static file's target (such as /assets/index-1.js) and its
// path on disk.
int main(int argc, char** argv) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  if (argc > 1 && std::string_view(argv[1]) == "--bounded") {
    bounded = true;
    --argc;
    ++argv;
  }
  if (argc == 3) {
    static_target = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    static_body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("ready %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  std::thread([&acceptor] {
    for (;;) {
      tcp::socket socket = acceptor.accept();
      std::thread(session, std::move(socket)).detach();
    }
  }).detach();

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    const auto run = dorvane_bench::parse_run(line);
    if (!run) {
      std::fprintf(stderr, "bad request: %s\n", line.c_str());
      return 2;
    }
    dorvane_bench::publish_paced(*run, [&](std::uint64_t seq, std::int64_t sent_ns) {
      broadcast(std::make_shared<const std::string>(dorvane_bench::frame_text(seq, sent_ns, run->size)));
    });
  }
  std::fflush(stdout);
  std::_Exit(0);
}
