// A Secret Service that takes the bus name and never answers (as a keyring waiting for an
// unlock prompt nobody sees): every call fails after the backend's timeout instead of blocking.
// Runs on a private bus of its own (with_private_bus.sh).

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "keychain/native_backend.hpp"

namespace dorvane_lib::keychain {
namespace {

using namespace std::chrono_literals;

// Drops every method call sent to this connection, so no caller ever gets a reply.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    // A filter owns the message handed to it, so a dropped one is unreferenced here. Returning
    // null ends its handling: GDBus would otherwise answer a call nobody handles with an error of
    // its own, and the caller would fail at once.
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

// Owns the service name on a connection separate from the shared session one, so the filter never
// sits on a connection that other code in this process gets from g_bus_get_sync.
class SilentService : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << "no session bus: " << (error ? error->message : "");
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(connection_, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // Outcome 1 means primary owner. With flag 4 a taken name is refused at once, so a real
    // keyring on the bus stops the test here.
    ASSERT_EQ(outcome, 1u) << "another process owns org.freedesktop.secrets on this bus";
    // Filters run on GDBus's worker thread, so calls are swallowed while the test's own thread
    // blocks in the backend.
    g_dbus_connection_add_filter(connection_, drop_calls, nullptr, nullptr);
  }

  void TearDown() override {
    // Still null when SetUp stopped at an early assertion, since TearDown runs even then.
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  GDBusConnection* connection_ = nullptr;
};

TEST_F(SilentService, EveryCallFailsAfterTheTimeout) {
  NativeBackend backend("com.kestrevo.dorvane.test", 400ms);
  const std::string expected = "the secret service did not answer within 400 ms";
  const auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = call();
    return std::make_pair(std::move(outcome), std::chrono::steady_clock::now() - start);
  };

  auto [read, read_took] = timed([&] { return backend.read("token"); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), expected);
  // The lower bound shows that the call really waited for the service. The upper one, 10 s, lies
  // below the 25 s default, so a call that ignored the 400 ms given would be caught.
  EXPECT_GE(read_took, 400ms);
  EXPECT_LT(read_took, 10s);

  auto [written, write_took] = timed([&] { return backend.write("token", "secret"); });
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), expected);
  EXPECT_LT(write_took, 10s);

  auto [removed, remove_took] = timed([&] { return backend.remove("token"); });
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), expected);
  EXPECT_LT(remove_took, 10s);

  auto [taken, take_took] = timed([&] { return backend.read_all(); });
  // The outer optional must be filled: a listing was attempted and failed, which differs from
  // having no listing to offer.
  ASSERT_TRUE(taken.has_value());
  ASSERT_FALSE(taken->ok());
  EXPECT_EQ(taken->error(), expected);
  EXPECT_LT(take_took, 10s);

  const auto opening = std::chrono::steady_clock::now();
  // Gives nothing to check here, so only its duration is bounded.
  open_secret_service(400ms);
  EXPECT_LT(std::chrono::steady_clock::now() - opening, 10s);
}

TEST(SecretServiceTimeout, NamesItsLimit) {
  // A limit of whole seconds is named in seconds; 1500 ms is not whole and stays in milliseconds.
  EXPECT_EQ(secret_service_timeout_error(SECRET_CALL_TIMEOUT_MS), "the secret service did not answer within 25 s");
  EXPECT_EQ(secret_service_timeout_error(1500ms), "the secret service did not answer within 1500 ms");
}

}  // namespace
}  // namespace dorvane_lib::keychain
