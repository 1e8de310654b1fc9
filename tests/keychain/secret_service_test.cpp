#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fault_sweep.hpp"
#include "keychain/native_backend.hpp"
#include "keychain/store.hpp"

namespace dorvane_lib::keychain {
namespace {

using namespace keychain::test_support;

const std::string SERVICE = "com.kestrevo.dorvane.test";

struct Finished {
  int status = -1;
  std::string out;
};

// Runs `argv` with `input` on its standard input; `memory` sets OVERLAY_KEYCHAIN_MEMORY in it.
Finished run(const std::vector<std::string>& argv, const std::string& input = "",
             std::optional<std::string> memory = std::nullopt) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // Only the standard streams stay open: a daemon it starts must not hold the pipe.
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    if (memory) setenv("OVERLAY_KEYCHAIN_MEMORY", memory->c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  // The inputs are small enough for the pipe's buffer.
  if (!input.empty()) {
    EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  close(to_child[1]);
  Finished finished;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) finished.out.append(buffer, n);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

Finished probe(const std::vector<std::string>& args, std::optional<std::string> memory = std::nullopt) {
  std::vector<std::string> argv = {KEYCHAIN_PROBE, SERVICE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "", std::move(memory));
}

// The credential as another Secret Service client sees it; nullopt when there is none.
std::optional<std::string> lookup(const std::string& account) {
  auto found = run({"secret-tool", "lookup", "service", SERVICE, "account", account});
  if (found.status != 0) return std::nullopt;
  return found.out;
}

void store_from_outside(const std::string& account, const std::string& bytes) {
  ASSERT_EQ(run({"secret-tool", "store", "--label=outside", "service", SERVICE, "account", account}, bytes).status, 0);
}

std::string keyring_file_contents() {
  std::ifstream file(std::string(std::getenv("XDG_DATA_HOME")) + "/keyrings/login.keyring", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool login_keyring_locked() {
  return run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
              "/org/freedesktop/secrets/collection/login", "--method", "org.freedesktop.DBus.Properties.Get",
              "org.freedesktop.Secret.Collection", "Locked"})
             .out.find("true") != std::string::npos;
}

// The Secret Service started again in place of the running one, with the keyring's password
// ("scratch", as with_secret_service.sh gives it) or, as after an automatic log-in, without it:
// the login keyring is then loaded locked from disk, its items showing only hashed attributes.
void restart_secret_service(bool with_password) {
  const std::string command = std::string(with_password ? "printf scratch | " : "") +
                              "gnome-keyring-daemon --replace --components=secrets --daemonize" +
                              (with_password ? " --unlock" : "") + " >/dev/null";
  ASSERT_EQ(run({"sh", "-c", command}).status, 0);
  // The new daemon takes the bus name a moment after it has detached (10 s at most).
  for (int tries = 0; login_keyring_locked() != !with_password; ++tries) {
    ASSERT_LT(tries, 100) << "the restarted secret service did not load the login keyring";
    usleep(100'000);
  }
}

TEST(SecretService, MapSurvivesARestart) {
  ASSERT_EQ(probe({"set", "token", "s3cr\xC3\xA9t"}).out, "ok");
  EXPECT_EQ(probe({"get", "token"}).out, "value:s3cr\xC3\xA9t");
  EXPECT_EQ(probe({"get", "other"}).out, "absent");
  EXPECT_EQ(lookup("store"), R"({"active":0,"chunks":[1,0]})");
  EXPECT_EQ(lookup("store.0.0"), R"({"token":"s3cr)"
                                 "\xC3\xA9"
                                 R"(t"})");

  ASSERT_TRUE(keychain_set(SERVICE, "second", "2").ok());
  EXPECT_EQ(probe({"get", "token"}).out, "value:s3cr\xC3\xA9t");
  EXPECT_EQ(lookup("store"), R"({"active":1,"chunks":[0,1]})");
  EXPECT_EQ(lookup("store.0.0"), std::nullopt);

  ASSERT_TRUE(keychain_remove(SERVICE, "token").ok());
  ASSERT_TRUE(keychain_remove(SERVICE, "second").ok());
  EXPECT_EQ(lookup("store"), std::nullopt);
  EXPECT_EQ(lookup("store.0.0"), std::nullopt);
  EXPECT_EQ(lookup("store.1.0"), std::nullopt);
  EXPECT_EQ(probe({"get", "token"}).out, "absent");
}

TEST(SecretService, CharacterSplitAcrossChunksIsStoredAsBytes) {
  // {"k":" is 6 bytes, so the two bytes of U+00E9 straddle the end of chunk 0.
  const std::string value = std::string(2553, 'a') + "\xC3\xA9" + std::string(3000, 'b') + "\xE2\x82\xAC";
  ASSERT_EQ(probe({"set", "k", value}).out, "ok");
  auto first = lookup("store.0.0");
  auto second = lookup("store.0.1");
  auto third = lookup("store.0.2");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->size(), CREDENTIAL_LIMIT_BYTES);
  EXPECT_EQ(first->back(), '\xC3');
  EXPECT_EQ(second->front(), '\xA9');
  EXPECT_EQ(third->size(), 6 + value.size() + 2 - 2 * CREDENTIAL_LIMIT_BYTES);
  EXPECT_EQ(probe({"get", "k"}).out, "value:" + value);
}

TEST(SecretService, AFaultAtAnyStepLeavesAReadableMap) {
  NativeBackend backend(SERVICE);
  const std::string two_chunks(2 * CREDENTIAL_LIMIT_BYTES - 8, 'x');
  const std::string three_chunks(3 * CREDENTIAL_LIMIT_BYTES - 8, 'y');
  auto prepare = [](SecretMap map) {
    return [map](SecretBackend& store) {
      const auto cleared = keychain_clear(store);
      ASSERT_TRUE(cleared.ok()) << cleared.error();
      for (const auto& [key, value] : map) {
        const auto stored = keychain_set(store, key, value);
        ASSERT_TRUE(stored.ok()) << stored.error();
      }
    };
  };
  const SweepCase cases[] = {
      {"growing",
       prepare({{"a", two_chunks}}),
       [&](SecretBackend& s) { return keychain_set(s, "a", three_chunks); },
       {{"a", two_chunks}},
       {{"a", three_chunks}}},
      {"removing the last key",
       prepare({{"a", two_chunks}}),
       [](SecretBackend& s) { return keychain_remove(s, "a"); },
       {{"a", two_chunks}},
       {}},
  };
  for (const auto& c : cases) sweep_faults(backend, c);
}

// A damaged store is set aside: it reads as empty, and sign-in stores afresh and reads back.
TEST(SecretService, DamagedStoreIsSetAsideAndSignInStoresAfresh) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"invalid active slot", [] { ASSERT_TRUE(NativeBackend(SERVICE).write("store", R"({"active":2,"chunks":[0,1]})").ok()); }},
      {"absurd chunk count", [] { ASSERT_TRUE(NativeBackend(SERVICE).write("store", R"({"active":0,"chunks":[4096,0]})").ok()); }},
      {"manifest is not JSON", [] { ASSERT_TRUE(NativeBackend(SERVICE).write("store", "garbage").ok()); }},
      {"missing chunk",
       [] {
         ASSERT_TRUE(keychain_set(SERVICE, "k", std::string(3000, 'z')).ok());
         ASSERT_EQ(run({"secret-tool", "clear", "service", SERVICE, "account", "store.0.1"}).status, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    auto value = keychain_get(SERVICE, "k");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(*value, std::nullopt);

    ASSERT_TRUE(keychain_set(SERVICE, "auth.refreshToken", std::string(3000, 'r')).ok());
    ASSERT_TRUE(keychain_set(SERVICE, "auth.idToken", "id").ok());
    EXPECT_EQ(probe({"get", "auth.refreshToken"}).out, "value:" + std::string(3000, 'r'));
    EXPECT_EQ(**keychain_get(SERVICE, "auth.idToken"), "id");
    ASSERT_TRUE(keychain_clear(SERVICE).ok());
    EXPECT_EQ(lookup("store"), std::nullopt);
  }
}

// A locked login keyring whose unlock nobody can answer (no prompter on this bus): every command
// fails, and the keyring file is left as it was.
TEST(SecretService, LockedKeyringFailsEveryCommandAndWritesNothing) {
  ASSERT_TRUE(keychain_set(SERVICE, "auth.refreshToken", std::string(3000, 'r')).ok());
  const auto contents = keyring_file_contents;
  const std::string before = contents();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                 "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                 "['/org/freedesktop/secrets/collection/login']"})
                .status,
            0);

  NativeBackend backend(SERVICE);
  EXPECT_FALSE(backend.read("store").ok());
  auto all = backend.read_all();
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->ok());
  EXPECT_FALSE(keychain_get(SERVICE, "auth.refreshToken").ok());
  EXPECT_FALSE(keychain_set(SERVICE, "obs.lanToken", std::string(32, 'a')).ok());
  EXPECT_FALSE(keychain_remove(SERVICE, "auth.refreshToken").ok());
  EXPECT_EQ(contents(), before);
}

// A keyring loaded locked from disk (its unlock here nobody can answer: no prompter on this bus)
// is never read as an empty store nor written: every command and each backend call fails with
// the locked keyring's error, the keyring file is left as it was, and the daemon still runs.
// Started again with its password, the store holds everything it held. (This process meets the
// Secret Service only after the restart: libsecret keeps the service it first connected to.)
TEST(SecretService, AKeyringLoadedLockedIsNeverReadAsEmptyNorWritten) {
  const std::string refresh(3000, 'r');
  const std::string lan(32, 'a');
  ASSERT_EQ(probe({"set", "auth.refreshToken", refresh}).out, "ok");
  ASSERT_EQ(probe({"set", "obs.lanToken", lan}).out, "ok");
  restart_secret_service(false);
  const std::string before = keyring_file_contents();
  ASSERT_FALSE(before.empty());

  NativeBackend backend(SERVICE);
  auto all = backend.read_all();
  ASSERT_TRUE(all.has_value());
  ASSERT_FALSE(all->ok()) << "read as " << (*all)->size() << " credentials";
  EXPECT_EQ(all->error(), KEYRING_LOCKED_ERROR);
  auto manifest = backend.read("store");
  ASSERT_FALSE(manifest.ok());
  EXPECT_EQ(manifest.error(), KEYRING_LOCKED_ERROR);
  struct Call {
    const char* name;
    std::function<Status()> call;
  };
  const Call calls[] = {
      {"keychain_get",
       [] {
         auto got = keychain_get(SERVICE, "auth.refreshToken");
         return got ? Status() : Status(Error{got.error()});
       }},
      {"keychain_set", [&] { return keychain_set(SERVICE, "obs.lanToken", std::string(32, 'b')); }},
      {"keychain_remove", [] { return keychain_remove(SERVICE, "auth.refreshToken"); }},
      {"keychain_clear", [] { return keychain_clear(SERVICE); }},
      {"write", [&] { return backend.write("obs.lanToken", "x"); }},
      {"remove", [&] { return backend.remove("store"); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const auto status = c.call();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), KEYRING_LOCKED_ERROR);
  }
  EXPECT_EQ(keyring_file_contents(), before);
  EXPECT_TRUE(login_keyring_locked()) << "the secret service ended or opened the keyring";

  restart_secret_service(true);
  EXPECT_EQ(probe({"get", "auth.refreshToken"}).out, "value:" + refresh);
  EXPECT_EQ(probe({"get", "obs.lanToken"}).out, "value:" + lan);
}

// The first write into a keyring loaded locked, with nothing of ours in it yet, unlocks the
// collection through the shared unlock before it writes: libsecret's own prompt, which its
// cancellable would dismiss at the limit, is never reached.
TEST(SecretService, AWriteIntoACollectionLoadedLockedOpensItFirst) {
  ASSERT_EQ(run({"secret-tool", "store", "--label=other", "service", SERVICE + ".other", "account", "a"}, "x").status,
            0);
  restart_secret_service(false);
  const std::string before = keyring_file_contents();
  auto taken = NativeBackend(SERVICE).read_all();
  ASSERT_TRUE(taken.has_value() && taken->ok());
  EXPECT_THAT(**taken, testing::IsEmpty());

  const auto status = keychain_set(SERVICE, "obs.lanToken", std::string(32, 'a'));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), KEYRING_LOCKED_ERROR);
  EXPECT_EQ(keyring_file_contents(), before);
  EXPECT_TRUE(login_keyring_locked()) << "the secret service ended or opened the keyring";
}

// Taken at once, the credentials are what reading each account answers: another tool's second
// item for an account does not replace the one a lookup finds, and another service's items are
// left out.
TEST(SecretService, ReadingEveryCredentialAtOnceAnswersAsReadingEachDoes) {
  NativeBackend backend(SERVICE);
  const std::string chunk = std::string(CREDENTIAL_LIMIT_BYTES - 1, 'c') + "\xC3";
  ASSERT_TRUE(backend.write("store", R"({"active":1,"chunks":[0,2]})").ok());
  ASSERT_TRUE(backend.write("store.1.0", chunk).ok());
  ASSERT_TRUE(backend.write("store.1.1", "").ok());
  store_from_outside("store.1.1", "second item");
  ASSERT_EQ(
      run({"secret-tool", "store", "--label=other", "service", SERVICE + ".other", "account", "store"}, "other").status,
      0);

  auto taken = backend.read_all();
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(taken->ok()) << taken->error();
  std::vector<std::string> accounts;
  for (const auto& [account, bytes] : **taken) {
    accounts.push_back(account);
    EXPECT_EQ(std::optional<std::string>(bytes), *backend.read(account)) << account;
  }
  EXPECT_THAT(accounts, testing::ElementsAre("store", "store.1.0", "store.1.1"));
  EXPECT_EQ((**taken).at("store.1.0"), chunk);

  ASSERT_TRUE(keychain_clear(SERVICE).ok());
  auto emptied = backend.read_all();
  ASSERT_TRUE(emptied.has_value() && emptied->ok());
  EXPECT_THAT(**emptied, testing::IsEmpty());
}

TEST(SecretService, OnlyTheValueOneKeepsSecretsInMemory) {
  ASSERT_EQ(probe({"set", "token", "in-memory"}, "1").out, "ok");
  EXPECT_EQ(lookup("store"), std::nullopt);
  EXPECT_EQ(run({"secret-tool", "search", "--all", "service", SERVICE}).out, "");
  EXPECT_EQ(probe({"get", "token"}, "1").out, "absent");

  for (const char* value : {"0", "", "yes", "true"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(probe({"set", "token", value}, value).out, "ok");
    EXPECT_EQ(probe({"get", "token"}).out, std::string("value:") + value);
  }
}

}  // namespace
}  // namespace dorvane_lib::keychain
