/*
 * Drives a running ObsServer over sockets through its life: binding with a fallback port,
 * switching between loopback and LAN mode, storing and restoring the LAN token, the connection
 * limit and poisoned locks. start() has to succeed first; a set_lan_mode() that changes the mode
 * then replaces the listener, closes the feeds and keeps the topics. Ports come from
 * hold_port_pair(): a holder that is kept makes a bind fail, and one moved into a block of its own
 * is released at the end of it. The token tests pass a FakeTokenStore to the server and check what
 * it holds and how often it was written.
 */
#include "overlay_server/lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <list>
#include <mutex>

#include "overlay_server/commands.hpp"
#include "server_test_support.hpp"
#include "support/recording_log.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The server runs without assets: "/" still answers 200 with this empty map.
std::shared_ptr<MapAssets> no_assets() { return std::make_shared<MapAssets>(); }

TEST(Lifecycle, StartsInLoopbackModeOnThePreferredPort) {
  auto [held, next] = hold_port_pair();
  ASSERT_TRUE(held.ok());
  // The number is read before the holder is moved from. Both ports are then given up, so the
  // preferred one is free when start() asks for it.
  const std::uint16_t port = held.port();
  { auto release = std::move(held); }
  { auto release = std::move(next); }

  ObsServer server(loopback_options());
  auto started = server.start(port, no_assets());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, port);
  auto info = server.server_info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(
      server_info_to_json(*info).dump(),
      support::format(
          R"({"bindHost":"127.0.0.1","displayHost":"127.0.0.1","port":{},"lanEnabled":false,"lanToken":null})", port));
  EXPECT_EQ(status_of(http_get(port, "/")), 200);
}

TEST(Lifecycle, FallsBackToTheNextPort) {
  // The two ports are neighbours, next being held + 1, and they are the candidates start() tries
  // in that order. Only the second is freed here, so with 5000 held the server has to come up on
  // 5001.
  auto [held, next] = hold_port_pair();
  ASSERT_TRUE(held.ok() && next.ok());
  const std::uint16_t second = next.port();
  { auto release = std::move(next); }

  ObsServer server(loopback_options());
  auto started = server.start(held.port(), no_assets());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, second);
  EXPECT_EQ(status_of(http_get(second, "/")), 200);
}

TEST(Lifecycle, BothPortsTakenLeavesTheServerNotStarted) {
  auto [held, next] = hold_port_pair();
  ASSERT_TRUE(held.ok() && next.ok());
  ObsServer server(loopback_options());
  auto started = server.start(held.port(), no_assets());
  ASSERT_FALSE(started.ok());
  // The message names both candidates and the system's reason. 98 is EADDRINUSE on Linux, so the
  // exact text holds on that platform.
  EXPECT_EQ(started.error(),
            support::format("failed to bind OBS server at 127.0.0.1:{} or {}: Address already in use (os error 98)",
                            held.port(), next.port()));
  // A failed first start leaves no half-started state behind: the other commands answer as if
  // start() had not been called.
  EXPECT_EQ(server.server_info().error(), "OBS server is not started yet");
  EXPECT_EQ(server.set_lan_mode(true).error(), "OBS server is not started yet");

  // A later start is a first start again.
  { auto release = std::move(held); }
  // The first holder has been moved from, so its number is worked out from its neighbour. The
  // second port is still held, so only the first candidate can be bound.
  EXPECT_TRUE(server.start(next.port() - 1, no_assets()).ok());
}

TEST(Lifecycle, PreferredPort65535IsTheOnlyCandidate) {
  // Held here or, when that fails, already held by another process: taken either way.
  PortHolder held(65535);
  ObsServer server(loopback_options());
  auto started = server.start(65535, no_assets());
  ASSERT_FALSE(started.ok());
  // A port has 16 bits, so there is no 65536 to fall back to. The second candidate stays 65535 and
  // the message names the same port twice.
  EXPECT_THAT(started.error(), HasSubstr("at 127.0.0.1:65535 or 65535: "));
}

TEST(Lifecycle, LaterStartOnlyRecordsPortAndAssets) {
  ObsServer server(loopback_options());
  // Port 0 lets the system pick a free port, and start() returns the one it got.
  const std::uint16_t first = *server.start(0, no_assets());
  ASSERT_NE(first, 0);
  auto [held, next] = hold_port_pair();
  ASSERT_TRUE(held.ok());
  const std::uint16_t wanted = held.port();
  { auto release = std::move(held); }
  { auto release = std::move(next); }

  // This start() binds nothing: it returns the port in use and puts the new assets into service at
  // once. The wanted port is only remembered, and it takes effect at the next rebind, which the
  // LAN switch below causes.
  auto again = server.start(
      wanted, std::make_shared<MapAssets>(std::map<std::string, std::string, std::less<>>{{"assets/x.js", "x"}}));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, first);
  EXPECT_EQ(body_of(http_get(first, "/assets/x.js")), "x");

  auto lan = server.set_lan_mode(true);
  ASSERT_TRUE(lan.ok()) << lan.error();
  EXPECT_EQ(lan->port, wanted);
}

TEST(Lifecycle, LanSwitchRenewsTheTokenAndClosesFeeds) {
  ObsServer server(loopback_options("192.168.1.20"));
  const std::uint16_t port = *server.start(0, no_assets());
  WsClient feed(port, "/ws?tab=t1");
  ASSERT_TRUE(feed.upgraded());
  // The feed is registered on the server's side, apart from this thread, so the count is polled.
  // The switch must not run before the feed is there to be closed.
  ASSERT_TRUE(eventually([&] { return client_count(server.shared(), {"t1", std::nullopt}) == 1; }));

  auto lan = server.set_lan_mode(true);
  ASSERT_TRUE(lan.ok()) << lan.error();
  EXPECT_EQ(lan->bind_host, "0.0.0.0");
  EXPECT_EQ(lan->display_host, "192.168.1.20");
  EXPECT_TRUE(lan->lan_enabled);
  ASSERT_TRUE(lan->lan_token.has_value());
  EXPECT_THAT(*lan->lan_token, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ((*lan->lan_token)[12], '4');  // a version 4 UUID's digits

  auto close = feed.next();
  ASSERT_TRUE(close.has_value());
  // Opcode 8 is the WebSocket close frame. Its payload begins with the status in network byte
  // order: 0x03E9 is 3 * 256 + 233 = 1001, which means going away.
  EXPECT_EQ(close->opcode, 8);
  EXPECT_EQ(close->payload, std::string("\x03\xE9", 2));  // 1001

  // In LAN mode a request carries the display address with the bound port in its Host header and
  // the token as the query parameter t. The port is taken from the result, as a rebind may end on
  // another one.
  const std::string host = support::format("Host: 192.168.1.20:{}\r\n", lan->port);
  EXPECT_EQ(status_of(http_get(lan->port, "/?t=" + *lan->lan_token, host)), 200);
  EXPECT_EQ(server.server_info()->lan_token, lan->lan_token);

  // Already in LAN mode with a known address: nothing is rebound, the token stays.
  WsClient lan_feed(lan->port, "/ws?tab=t1&t=" + *lan->lan_token, host);
  ASSERT_TRUE(lan_feed.upgraded()) << lan_feed.head();
  auto same = server.set_lan_mode(true);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->lan_token, lan->lan_token);
  // Waits 200 ms for a message that must not come. A close frame here would mean that the repeated
  // switch had rebound the listener.
  EXPECT_FALSE(lan_feed.next(200ms).has_value());
  EXPECT_EQ(client_count(server.shared(), {"t1", std::nullopt}), 1u);

  auto back = server.set_lan_mode(false);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(server_info_to_json(*back).dump(),
            support::format(
                R"({"bindHost":"127.0.0.1","displayHost":"127.0.0.1","port":{},"lanEnabled":false,"lanToken":null})",
                back->port));
  EXPECT_EQ(lan_feed.next()->opcode, 8);
}

TEST(Lifecycle, LanWithoutAddressRebindsEveryTimeWithANewToken) {
  ObsServer server(loopback_options(std::nullopt));
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  auto first = server.set_lan_mode(true);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->display_host, "127.0.0.1");
  const std::string old_token = *first->lan_token;

  auto second = server.set_lan_mode(true);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(second->lan_token.has_value());
  EXPECT_NE(*second->lan_token, old_token);

  const std::string host = support::format("Host: 127.0.0.1:{}\r\n", second->port);
  EXPECT_EQ(status_of(http_get(second->port, "/?t=" + old_token, host)), 403);
  EXPECT_EQ(status_of(http_get(second->port, "/tab/x?t=" + old_token, host)), 403);
  EXPECT_EQ(status_of(http_get(second->port, "/?t=" + *second->lan_token, host)), 200);
}

// A token store in memory that can be made to fail, shared by the servers of one test as the
// secret store is shared by two runs of the application.
struct FakeTokenStore {
  std::optional<std::string> stored;
  // The failure flags are looked up at each call, so a test can make the store fail and then
  // recover while one server keeps running.
  bool load_fails = false;
  bool save_fails = false;
  int saves = 0;
  // The restore's own write of a token it made (LanTokenStore::keep), counted in `saves`.
  bool keeps = false;

  // The functions handed out capture this store by address, so it has to be declared before the
  // server that uses them and must stay where it is.
  LanTokenStore port() {
    auto save = [this](const std::optional<std::string>& token) -> Status {
      // Counted before the failure check, so `saves` is the number of attempts and includes
      // refused ones.
      ++saves;
      if (save_fails) return make_error("the secret service did not answer within 25 s");
      stored = token;
      return {};
    };
    LanTokenStore port{[this]() -> Result<std::optional<std::string>> {
                         if (load_fails) return make_error("the secret service did not answer within 25 s");
                         return stored;
                       },
                       save,
                       nullptr};
    // Decided once, when the port is built: setting `keeps` afterwards has no effect on a server
    // that already has its options. Without it `keep` stays null, and a token made by a restore is
    // written through `save`.
    if (keeps) port.keep = [save](const std::string& token) { return save(token); };
    return port;
  }
};

ServerOptions options_with(FakeTokenStore& store, std::optional<std::string> lan_ip = "192.168.1.20") {
  ServerOptions options = loopback_options(std::move(lan_ip));
  options.lan_token_store = store.port();
  return options;
}

// Answers 200 for an accepted token and 403 for a refused one. The Host header is fixed to the
// default address of options_with(), so this is meant for servers that use that address.
int lan_status(const ObsServerInfo& info, const std::string& token) {
  return status_of(http_get(info.port, "/tab/t1?t=" + token, support::format("Host: 192.168.1.20:{}\r\n", info.port)));
}

// A restart on the same store keeps the links; the host's own switch-on renews them.
TEST(Lifecycle, StoredLanTokenOutlivesARestartAndTheHostsSwitchRenewsIt) {
  FakeTokenStore store;
  std::string first_token;
  {
    // Leaving this block destroys the first server without switching LAN mode off, as an exit of
    // the application would. The store is all that carries over.
    ObsServer first_run(options_with(store));
    ASSERT_TRUE(first_run.start(0, no_assets()).ok());
    auto lan = first_run.set_lan_mode(true, LanTokenRule::restore);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_TRUE(lan->lan_token.has_value());
    first_token = *lan->lan_token;
    EXPECT_EQ(store.stored, first_token);
  }

  ObsServer second_run(options_with(store));
  ASSERT_TRUE(second_run.start(0, no_assets()).ok());
  auto restored = second_run.set_lan_mode(true, LanTokenRule::restore);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->lan_token, first_token);
  EXPECT_EQ(lan_status(*restored, first_token), 200);
  // One write for two runs: the first restore found nothing and stored the token it made, and the
  // second only read it.
  EXPECT_EQ(store.saves, 1);

  // Off and on by the host: the stored token goes, a new one is kept and the old link is refused.
  ASSERT_TRUE(second_run.set_lan_mode(false).ok());
  // Switching off saves an empty value, which removes the token. Ending a run does not, and that
  // is why the links outlive a restart but not a switch-off.
  EXPECT_EQ(store.stored, std::nullopt);
  auto renewed = second_run.set_lan_mode(true);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  ASSERT_TRUE(renewed->lan_token.has_value());
  EXPECT_NE(*renewed->lan_token, first_token);
  EXPECT_EQ(store.stored, renewed->lan_token);
  EXPECT_EQ(lan_status(*renewed, first_token), 403);
  EXPECT_EQ(lan_status(*renewed, *renewed->lan_token), 200);
}

TEST(Lifecycle, HostSwitchRenewsEvenWithATokenStored) {
  FakeTokenStore store;
  // This has the form of a usable token, and a restore would take it. The default rule of
  // set_lan_mode() must replace it all the same.
  store.stored = std::string(32, 'a');
  ObsServer server(options_with(store));
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  auto lan = server.set_lan_mode(true);
  ASSERT_TRUE(lan.ok()) << lan.error();
  EXPECT_NE(lan->lan_token, std::string(32, 'a'));
  EXPECT_EQ(store.stored, lan->lan_token);
  EXPECT_EQ(lan_status(*lan, std::string(32, 'a')), 403);
}

// A start whose stored token cannot be used still goes into LAN mode, with a new token that the
// store keeps when it can.
TEST(Lifecycle, RestoreWithoutAUsableStoredTokenMakesANewOne) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool load_fails;
    bool save_fails;
    std::vector<std::string> warnings;
  };
  const std::string kept_warning = "WARN dorvane_lib::overlay_server: " + std::string(LAN_TOKEN_NOT_KEPT_WARNING);
  // The stored values fail on form: one has capitals, the other 16 digits where 32 are needed. The
  // last case has a usable store except for writing, which costs a warning and not LAN mode.
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, false, {}},
      {"upper-case digits", std::string(32, 'A'), false, false, {}},
      {"too short", "0123456789abcdef", false, false, {}},
      {"token not kept", std::nullopt, false, true, {kept_warning}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the first three members only. `saves` starts at 0 and `keeps` stays false, so these
    // cases take the path on which a failed write is tolerated.
    FakeTokenStore store{c.stored, c.load_fails, c.save_fails};
    ObsServer server(options_with(store));
    ASSERT_TRUE(server.start(0, no_assets()).ok());
    // The capture covers this one switch: the lines are copied while it exists, and reset() ends
    // it before the checks and requests that follow.
    std::optional<test_support::CapturedLog> log(std::in_place);
    auto lan = server.set_lan_mode(true, LanTokenRule::restore);
    const auto lines = log->lines();
    log.reset();
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_TRUE(lan->lan_token.has_value());
    EXPECT_TRUE(is_lan_token(*lan->lan_token)) << *lan->lan_token;
    EXPECT_NE(lan->lan_token, c.stored);
    EXPECT_EQ(store.saves, 1);
    if (!c.save_fails) EXPECT_EQ(store.stored, lan->lan_token);
    EXPECT_EQ(lines, c.warnings);
    EXPECT_EQ(lan_status(*lan, *lan->lan_token), 200);
    // The token opens the LAN pages to whoever has it, so a warning must not contain it.
    for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(*lan->lan_token)));
  }
}

// Where the store can be written from the restore itself, a token the restore makes is stored
// before it goes into use; one that cannot be stored (a locked keyring) leaves LAN mode off with
// the error the page shows its notice for, and asked again once the store answers, the restore
// goes into LAN mode with a token the store holds.
TEST(Lifecycle, RestoreStoresTheTokenItMakesBeforeUsingIt) {
  FakeTokenStore store;
  // Has to be set before options_with() builds the port, because `keep` is attached there. With
  // `keep` present a token that cannot be stored stops the switch, where the cases above only got
  // a warning.
  store.keeps = true;
  store.save_fails = true;
  ObsServer server(options_with(store));
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  std::optional<test_support::CapturedLog> log(std::in_place);
  auto refused = server.set_lan_mode(true, LanTokenRule::restore);
  const auto lines = log->lines();
  log.reset();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), LAN_TOKEN_NOT_STORED_ERROR);
  EXPECT_THAT(lines, ::testing::ElementsAre("WARN dorvane_lib::overlay_server: " + std::string(LAN_TOKEN_NOT_STORED_WARNING)));
  // The refused restore leaves the server running and its info readable, still in loopback mode
  // and without a token.
  auto info = server.server_info();
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->lan_enabled);
  EXPECT_EQ(info->lan_token, std::nullopt);
  EXPECT_EQ(store.stored, std::nullopt);

  store.save_fails = false;
  auto restored = server.set_lan_mode(true, LanTokenRule::restore);
  ASSERT_TRUE(restored.ok()) << restored.error();
  ASSERT_TRUE(restored->lan_token.has_value());
  EXPECT_EQ(store.stored, restored->lan_token);
  // The refused write counts as well as the one that succeeded.
  EXPECT_EQ(store.saves, 2);
  EXPECT_EQ(lan_status(*restored, *restored->lan_token), 200);
}

// Without a LAN address every switch-on rebinds; the start's wish keeps the token in use even
// when the store has lost it, so the links shown stay valid.
TEST(Lifecycle, RestoreWhileInLanModeKeepsTheTokenInUse) {
  FakeTokenStore store;
  ObsServer server(options_with(store, std::nullopt));
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  auto first = server.set_lan_mode(true, LanTokenRule::restore);
  ASSERT_TRUE(first.ok()) << first.error();
  // From here on the store can supply nothing: it is empty and reading it fails. An equal token
  // can therefore only come from the running server.
  store.stored.reset();
  store.load_fails = true;
  auto again = server.set_lan_mode(true, LanTokenRule::restore);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->lan_token, first->lan_token);
  EXPECT_EQ(store.saves, 1);
}

// A start whose stored token cannot be read (a locked keyring, a dismissed prompt) stays in
// loopback mode, says why, and writes nothing; asked again once the store answers, it restores
// the stored token, so the links copied before still work.
TEST(Lifecycle, RestoreWhoseStoredTokenCannotBeReadStaysOffUntilAskedAgain) {
  FakeTokenStore store;
  // Any 32 lower-case hex digits will do for a stored token. The version digit of a generated one
  // is not asked for: this one has a d in that place and is restored below.
  store.stored = std::string(32, 'd');
  store.load_fails = true;
  ObsServer server(options_with(store));
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  std::optional<test_support::CapturedLog> log(std::in_place);
  auto refused = server.set_lan_mode(true, LanTokenRule::restore);
  const auto lines = log->lines();
  log.reset();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), LAN_TOKEN_NOT_READ_ERROR);
  EXPECT_THAT(lines, ::testing::ElementsAre("WARN dorvane_lib::overlay_server: " + std::string(LAN_TOKEN_NOT_READ_WARNING)));
  auto info = server.server_info();
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->lan_enabled);
  EXPECT_EQ(info->lan_token, std::nullopt);
  EXPECT_EQ(store.saves, 0);

  store.load_fails = false;
  auto restored = server.set_lan_mode(true, LanTokenRule::restore);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->lan_token, std::string(32, 'd'));
  EXPECT_EQ(lan_status(*restored, std::string(32, 'd')), 200);
  // A token that was read from the store is not written back to it.
  EXPECT_EQ(store.saves, 0);
}

// The store is called without the runtime's mutex: the other overlay commands go on while it
// waits, and a switch the host makes meanwhile is the one that holds.
TEST(Lifecycle, StoreWaitsOutsideTheRuntimeLockAndTheHostsSwitchMeanwhileHolds) {
  FakeTokenStore kept;
  // The load function needs the server, and the server takes that function in its options. The
  // pointer closes this circle: it is set right after construction, before the restore below makes
  // the first call to load.
  ObsServer* running = nullptr;
  std::optional<ObsServerInfo> hosts;
  bool lock_was_free = false;
  ServerOptions options = loopback_options("192.168.1.20");
  LanTokenStore inner = kept.port();
  options.lan_token_store.save = inner.save;
  options.lan_token_store.load = [&]() -> Result<std::optional<std::string>> {
    // The lock is tried from another thread because the loading thread might itself be the owner,
    // and try_lock on a std::mutex by its owner is undefined. A lock that was obtained is given
    // back at once.
    lock_was_free = std::async(std::launch::async, [&] {
                      if (!running->mutex().native().try_lock()) return false;
                      running->mutex().native().unlock();
                      return true;
                    }).get();
    // The host's switch runs to its end while the restore is still waiting for its load. If the
    // restore held the runtime's lock here, get() would not return.
    auto switched = std::async(std::launch::async, [&] { return running->set_lan_mode(true); }).get();
    if (switched) hosts = *switched;
    // By now this value is out of date, as the host's switch has made and stored a newer token.
    // The restore has to drop it and return the host's result, without a write of its own.
    return std::optional<std::string>(std::string(32, 'e'));
  };
  ObsServer server(std::move(options));
  running = &server;
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  auto restored = server.set_lan_mode(true, LanTokenRule::restore);
  EXPECT_TRUE(lock_was_free);
  ASSERT_TRUE(hosts.has_value());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->lan_token, hosts->lan_token);
  EXPECT_NE(restored->lan_token, std::string(32, 'e'));
  EXPECT_EQ(kept.stored, hosts->lan_token);
  EXPECT_EQ(kept.saves, 1);
}

TEST(Lifecycle, FailedSwitchKeepsTheStoredToken) {
  FakeTokenStore store;
  store.stored = std::string(32, 'b');
  ObsServer server(options_with(store));
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  auto [held, next] = hold_port_pair();
  ASSERT_TRUE(held.ok() && next.ok());
  // This second start() only records the port. It steers the next rebind to two ports that are
  // both held, so the switch is bound to fail.
  ASSERT_TRUE(server.start(held.port(), no_assets()).ok());
  ASSERT_FALSE(server.set_lan_mode(true).ok());
  EXPECT_EQ(store.stored, std::string(32, 'b'));
  // The new token reaches the store only once the rebind has succeeded. Writing it earlier would
  // lose the stored token to a switch that did not happen.
  EXPECT_EQ(store.saves, 0);
}

TEST(Lifecycle, TopicsSurviveARebindAndReplayOnReconnect) {
  ObsServer server(loopback_options());
  const std::uint16_t port = *server.start(0, no_assets());
  // No feed is connected yet, so the topic has to keep these frames, through the rebind as well,
  // until a client asks for t1. They are then replayed with the background first.
  ASSERT_TRUE(publish_frame(server, {{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}}).ok());
  ASSERT_TRUE(publish_frame(server, {{"tabId", "t1"}, {"type", "translation"}, {"resultId", "r1"}}).ok());
  auto lan = server.set_lan_mode(true);
  ASSERT_TRUE(lan.ok());
  ASSERT_NE(port, 0);

  WsClient feed(lan->port, "/ws?tab=t1&t=" + *lan->lan_token, support::format("Host: 127.0.0.1:{}\r\n", lan->port));
  ASSERT_TRUE(feed.upgraded()) << feed.head();
  EXPECT_EQ(feed.next_text(), R"({"tabId":"t1","type":"background","background":"transparent"})");
  EXPECT_EQ(feed.next_text(), R"({"tabId":"t1","type":"translation","resultId":"r1"})");
}

TEST(Lifecycle, FailedRebindKeepsTheLastStateAndStopsListening) {
  ObsServer server(loopback_options());
  const std::uint16_t port = *server.start(0, no_assets());
  auto [held, next] = hold_port_pair();
  ASSERT_TRUE(held.ok() && next.ok());
  ASSERT_TRUE(server.start(held.port(), no_assets()).ok());

  // Each candidate is retried for 2 s after the old listener stopped.
  auto failed = server.set_lan_mode(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            support::format("failed to bind OBS server at 0.0.0.0:{} or {}: Address already in use (os error 98)",
                            held.port(), next.port()));
  // The info still describes the state before the failed switch, including the old port, although
  // nothing listens there any more: the old listener is stopped before the new ports are tried.
  auto info = server.server_info();
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->lan_enabled);
  EXPECT_EQ(info->port, port);
  EXPECT_FALSE(RawClient(port).connected());

  // The stored mode is already loopback: nothing is bound.
  ASSERT_TRUE(server.set_lan_mode(false).ok());
  EXPECT_FALSE(RawClient(port).connected());

  { auto release = std::move(held); }
  // The port recorded by the second start() is still the preferred one. Now that it is free, the
  // same switch works, and the server recovers without a new start().
  auto lan = server.set_lan_mode(true);
  ASSERT_TRUE(lan.ok()) << lan.error();
  EXPECT_TRUE(lan->lan_enabled);
  EXPECT_TRUE(RawClient(lan->port).connected());
}

// Read under the shared state's mutex, because the switch changes the counter on another thread.
// The count goes up while the rebind is still at work, so a test can use it to tell that the
// switch has begun.
std::uint64_t rebind_count(const SharedHandle& shared) {
  support::PoisonGuard guard(shared->mutex);
  return shared->state.rebinds;
}

// A feed whose head completes while the rebind out of LAN mode retries its port passes its
// checks under the old mode and token; it must not outlive the switch, whether the rebind
// then binds the second port or fails.
TEST(Lifecycle, FeedAdmittedWhileTheRebindRetriesIsClosedWhenTheModeChanges) {
  for (const bool second_port_free : {true, false}) {
    SCOPED_TRACE(second_port_free ? "rebind succeeds" : "rebind fails");
    ObsServer server(loopback_options());
    ASSERT_TRUE(server.start(0, no_assets()).ok());
    auto lan = server.set_lan_mode(true);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const std::uint16_t old_port = lan->port;
    const std::string host = support::format("Host: 127.0.0.1:{}\r\n", old_port);

    // The rebind retries the held preferred port for 2 s before it tries the next one.
    auto [held, next] = hold_port_pair();
    // Both holders are needed at first: the preferred port stays taken in both rounds to make the
    // rebind retry, and the second is given up only in the round that should succeed.
    ASSERT_TRUE(held.ok() && next.ok());
    if (second_port_free) {
      auto release = std::move(next);
    }
    ASSERT_TRUE(server.start(held.port(), no_assets()).ok());

    RawClient late(old_port);
    // The request head is left unfinished, so the server cannot judge it yet. The remaining lines
    // are sent once the rebind has begun.
    ASSERT_TRUE(late.send("GET /ws?tab=t1&t=" + *lan->lan_token + " HTTP/1.1\r\n" + host));
    // Accepted in order: once a later connection is answered, this one has its thread.
    ASSERT_EQ(status_of(http_get(old_port, "/?t=" + *lan->lan_token, host)), 200);

    const SharedHandle shared = server.shared();
    // Taken before the switch starts, so a higher count later can only come from it.
    const std::uint64_t before = rebind_count(shared);
    auto switched = std::async(std::launch::async, [&] { return server.set_lan_mode(false); });
    ASSERT_TRUE(eventually([&] { return rebind_count(shared) > before; }));
    ASSERT_TRUE(late.send(std::string(WsClient::UPGRADE_LINES) + "\r\n"));
    // Takes over the half-used connection and reads the answer to the upgrade. The token is the
    // one of the old LAN mode, which still applies during the retries.
    WsClient feed(std::move(late));
    ASSERT_TRUE(feed.upgraded()) << feed.head();
    // The feed has to be registered while the retries last. If that came later, the checks below
    // would say nothing about a feed admitted during the rebind, hence the message.
    ASSERT_TRUE(eventually([&] {
      return client_count(shared, {"t1", std::nullopt}) == 1;
    })) << "the feed registered only after the rebind";

    auto after = switched.get();
    EXPECT_EQ(after.ok(), second_port_free) << (after.ok() ? "" : after.error());
    if (after.ok()) {
      EXPECT_FALSE(after->lan_enabled);
    }
    // Zero in both rounds: a rebind that fails also drops the feed that came in meanwhile.
    EXPECT_EQ(client_count(shared, {"t1", std::nullopt}), 0u);
    // A feed that was still registered would receive this frame. The next message must be the
    // close frame instead, with status 1001.
    ASSERT_TRUE(publish_frame(server, {{"tabId", "t1"}, {"type", "clear"}}).ok());
    const auto message = feed.next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->opcode, 8);
    EXPECT_EQ(message->payload, std::string("\x03\xE9", 2));
  }
}

TEST(Lifecycle, ConnectionLimitAnswersBusyAndRecovers) {
  ObsServer server(loopback_options());
  const std::uint16_t port = *server.start(0, no_assets());
  std::list<RawClient> held;
  // These clients send nothing. An open connection takes a place whether or not it has made a
  // request.
  for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i) {
    held.emplace_back(port);
    ASSERT_TRUE(held.back().connected());
  }
  // A served connection would still be waiting for its request head now.
  RawClient busy(port);
  ASSERT_TRUE(busy.connected());
  // The refusal comes without a request having been sent, and the server then closes the
  // connection, which is what lets read_all() return.
  EXPECT_EQ(busy.read_all(),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 4\r\nConnection: close\r\n\r\nBusy");

  held.front().close();
  held.pop_front();
  // The place is free again only after the server has noticed the closed connection, so the
  // request is repeated for up to 8 s.
  EXPECT_TRUE(eventually([&] { return status_of(http_get(port, "/")) == 200; }, 8000ms));
}

TEST(Lifecycle, PoisonedRuntimeLockIsReportedByEveryCommand) {
  ObsServer server(loopback_options());
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  // Poisons the mutex around the runtime, which each command has to take first. The commands must
  // return the error text and neither throw nor carry on.
  server.mutex().set_poisoned(true);
  const std::string poisoned = "obs runtime lock poisoned";
  EXPECT_EQ(server.start(0, no_assets()).error(), poisoned);
  EXPECT_EQ(server.set_lan_mode(true).error(), poisoned);
  EXPECT_EQ(server.server_info().error(), poisoned);
  EXPECT_EQ(publish_frame(server, {{"tabId", "t"}, {"type", "clear"}}).error(), poisoned);
  EXPECT_EQ(register_topic(server, topic("t")).error(), poisoned);
  EXPECT_EQ(unregister_topic(server, "t", std::nullopt).error(), poisoned);
  server.mutex().set_poisoned(false);
}

TEST(Lifecycle, PoisonedSharedStateIsReportedAndPortFallsBack) {
  ObsServer server(loopback_options());
  const std::uint16_t port = *server.start(0, no_assets());
  const SharedHandle shared = server.shared();
  // This is the mutex of the state shared with the connection threads, not the runtime's own.
  // Commands report both with the same text, while an HTTP request is answered with status 500.
  shared->mutex.set_poisoned(true);
  const std::string poisoned = "obs runtime lock poisoned";
  EXPECT_EQ(server.server_info().error(), poisoned);
  EXPECT_EQ(server.set_lan_mode(true).error(), poisoned);
  EXPECT_EQ(server.start(0, no_assets()).error(), poisoned);
  EXPECT_EQ(publish_frame(server, {{"tabId", "t"}, {"type", "clear"}}).error(), poisoned);
  EXPECT_EQ(register_topic(server, topic("t")).error(), poisoned);
  EXPECT_EQ(unregister_topic(server, "t", std::nullopt).error(), poisoned);
  {
    // current_port() returns a plain number and has no way to report an error. With the state
    // unreadable it falls back to 4984, whichever port the server is really on.
    ObsRuntime runtime(shared, 0);
    EXPECT_EQ(runtime.current_port(), 4984);
  }
  const std::string answer = http_get(port, "/");
  EXPECT_EQ(status_of(answer), 500);
  EXPECT_EQ(body_of(answer), "Internal error");
  shared->mutex.set_poisoned(false);
}

TEST(Lifecycle, PoisonedLockComesFromAFailureInsideTheCommand) {
  ObsServer server(loopback_options());
  ASSERT_TRUE(server.start(0, no_assets()).ok());
  // The exception is passed on to the caller and leaves the runtime's lock poisoned. Later
  // commands then refuse to work on a state that may have been left half changed.
  EXPECT_THROW(server.with_runtime([](ObsRuntime&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(server.server_info().error(), "obs runtime lock poisoned");
}

TEST(Lifecycle, ListenerThatCannotBeWokenIsDetachedWithAWarning) {
  std::optional<test_support::CapturedLog> log(std::in_place);
  sockaddr_in nobody{};
  nobody.sin_family = AF_INET;
  nobody.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    PortHolder released;
    // The holder is gone after this block, so the address names a port where nobody listens, and
    // an attempt to wake the listener there fails.
    nobody.sin_port = htons(released.port());
  }
  std::promise<void> release;
  auto accept_thread =
      support::Thread::start(THREAD_STACK_BYTES, [blocked = release.get_future()]() mutable { blocked.wait(); });
  ASSERT_TRUE(accept_thread.ok());
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  ListenerHandle(nobody, stop_flag, std::move(*accept_thread)).stop();
  release.set_value();
  const auto lines = log->lines();
  log.reset();

  // The flag is set even though the wake-up failed, so a detached accept loop can still see that
  // it should end.
  EXPECT_TRUE(stop_flag->load());
  EXPECT_EQ(lines, std::vector<std::string>{"WARN dorvane_lib::overlay_server: obs listener could not be woken for "
                                            "shutdown; detaching it"});
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
