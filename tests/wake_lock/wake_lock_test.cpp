/*
 * Runs set_wake_lock against a python-dbusmock process that owns the ScreenSaver name on the
 * session bus. Tests script the mock's Inhibit and UnInhibit, then compare the returned status,
 * the cookie in HELD_ASSERTION and the calls the mock recorded. D-Bus errors are expected back as
 * IOReturn numbers inside fixed messages. HELD_ASSERTION is shared by the whole process, so a test
 * has to leave it empty and unpoisoned for the next.
 */
#include "wake_lock/wake_lock.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dorvane_lib::wake_lock {
namespace {

// The mock's own control interface, used to script it and read its record, separate from the
// ScreenSaver interface it imitates.
constexpr const char* MOCK_INTERFACE = "org.freedesktop.DBus.Mock";
constexpr const char* CREATE_FAILED = "IOPMAssertionCreateWithName failed with IOReturn ";
constexpr const char* RELEASE_FAILED = "IOPMAssertionRelease failed with IOReturn ";

GDBusConnection* test_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// The caller owns the reply and must unref it. On a D-Bus error the result is null and the test is
// already marked failed, so callers only need to skip their work.
GVariant* call_mock(const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(test_bus(), "org.freedesktop.ScreenSaver",
                                                "/org/freedesktop/ScreenSaver", MOCK_INTERFACE, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return reply;
}

// Asks the bus daemon, not the service, so it also answers while nobody owns the name. A failed
// call counts as not owned.
bool name_has_owner(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(test_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The "b" format writes a gboolean, which is the size of an int; a C++ bool would be too small
  // for it.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// A mock ScreenSaver service: its Inhibit hands out cookies 101, 102, ...
class ScreenSaverMock {
 public:
  // Polls until the process has claimed its name, because the AddMethod calls that follow need an
  // owner to answer them.
  ScreenSaverMock() {
    GError* error = nullptr;
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "/usr/bin/python3", "-m", "dbusmock",
                                "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!name_has_owner("org.freedesktop.ScreenSaver") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The counter lives on the mock object and starts from the default 100, so the first call
    // returns 101 and the next 102. UInt32 matches the "u" declared as the method's result.
    set_inhibit("self.cookie = getattr(self, 'cookie', 100) + 1\nret = dbus.UInt32(self.cookie)");
    set_uninhibit("");
  }
  ~ScreenSaverMock() {
    stop();
    // The lock is process-wide; each test starts with nothing held.
    HELD_ASSERTION.cookie.reset();
  }

  // Can be called twice: g_clear_object nulls process_, so the destructor does nothing more after
  // a test has stopped the mock itself.
  void stop() {
    if (!process_) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The bus may drop the name a little after the process ends. Without this wait, the next mock
    // could take the old owner for its own, or a test could still see the service as present.
    while (name_has_owner("org.freedesktop.ScreenSaver") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Adding a method again under the same name replaces its body, which is how tests change the
  // behaviour midway.
  void set_inhibit(const char* code) { add_method("Inhibit", "ss", "u", code); }
  void set_uninhibit(const char* code) { add_method("UnInhibit", "u", "", code); }
  // Builds the Python statement that makes the mock answer with this D-Bus error name and the
  // message "refused".
  static std::string raising(const char* error_name) {
    return std::string("raise dbus.exceptions.DBusException('refused', name='") + error_name + "')";
  }

  // "Inhibit(Dorvane, ...)" and "UnInhibit(101)" lines, in call order.
  std::vector<std::string> calls() {
    std::vector<std::string> result;
    GVariant* reply = call_mock("GetCalls", nullptr);
    if (!reply) return result;
    GVariantIter* iter = nullptr;
    // The reply is an array of timestamp, method name and argument list; the timestamp is read but
    // not used.
    g_variant_get(reply, "(a(tsav))", &iter);
    guint64 time = 0;
    const char* method = nullptr;
    GVariantIter* args = nullptr;
    // "&s" borrows the name from the reply, and g_variant_iter_loop frees the previous args at
    // each step. Both are therefore turned into text before the loop moves on.
    while (g_variant_iter_loop(iter, "(t&sav)", &time, &method, &args)) {
      std::string line = std::string(method) + "(";
      GVariant* arg = nullptr;
      bool first = true;
      while (g_variant_iter_loop(args, "v", &arg)) {
        if (!first) line += ", ";
        first = false;
        // An argument that is neither a string nor a uint32 adds no text, only its separator.
        if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)) {
          line += g_variant_get_string(arg, nullptr);
        } else if (g_variant_is_of_type(arg, G_VARIANT_TYPE_UINT32)) {
          line += std::to_string(g_variant_get_uint32(arg));
        }
      }
      result.push_back(line + ")");
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return result;
  }

 private:
  void add_method(const char* name, const char* in, const char* out, const std::string& code) {
    GVariant* reply =
        call_mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.ScreenSaver", name, in, out, code.c_str()));
    if (reply) g_variant_unref(reply);
  }
  GSubprocess* process_ = nullptr;
};

const std::string INHIBIT_CALL = "Inhibit(Dorvane, Overlay: live session in progress)";

TEST(WakeLock, HoldsOneInhibitionUntilDisabled) {
  ScreenSaverMock mock;
  ASSERT_TRUE(set_wake_lock(true).ok());
  ASSERT_TRUE(set_wake_lock(true).ok());
  // Still the first cookie, so the second enable did not replace it.
  EXPECT_EQ(HELD_ASSERTION.cookie, 101u);
  ASSERT_TRUE(set_wake_lock(false).ok());
  EXPECT_FALSE(HELD_ASSERTION.cookie.has_value());
  ASSERT_TRUE(set_wake_lock(false).ok());
  ASSERT_TRUE(set_wake_lock(true).ok());
  // Five calls to set_wake_lock make three on the bus: enabling while held and disabling while
  // free send nothing.
  EXPECT_THAT(mock.calls(), ::testing::ElementsAre(INHIBIT_CALL, "UnInhibit(101)", INHIBIT_CALL));
}

TEST(WakeLock, RefusedInhibitionHoldsNothing) {
  struct Case {
    const char* error_name;
    std::int32_t code;
  };
  // An error name outside the known ones, such as org.example.Custom, gets the same general code
  // as Failed.
  const Case cases[] = {
      {"org.freedesktop.DBus.Error.AccessDenied", kIOReturnNotPrivileged},
      {"org.freedesktop.DBus.Error.Failed", kIOReturnError},
      {"org.freedesktop.DBus.Error.NotSupported", kIOReturnUnsupported},
      {"org.example.Custom", kIOReturnError},
  };
  ScreenSaverMock mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_name);
    mock.set_inhibit(ScreenSaverMock::raising(c.error_name).c_str());
    auto status = set_wake_lock(true);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), CREATE_FAILED + std::to_string(c.code));
    EXPECT_FALSE(HELD_ASSERTION.cookie.has_value());
  }
  ASSERT_TRUE(set_wake_lock(false).ok());
  // Disabling after the refusals succeeded without an UnInhibit, since there was no cookie to give
  // back.
  for (const auto& call : mock.calls()) EXPECT_THAT(call, ::testing::StartsWith("Inhibit("));
}

TEST(WakeLock, FailedReleaseStillForgetsTheInhibition) {
  ScreenSaverMock mock;
  ASSERT_TRUE(set_wake_lock(true).ok());
  mock.set_uninhibit(ScreenSaverMock::raising("org.freedesktop.DBus.Error.AccessDenied").c_str());
  auto status = set_wake_lock(false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "IOPMAssertionRelease failed with IOReturn -536870207");
  EXPECT_FALSE(HELD_ASSERTION.cookie.has_value());
  // Enabling again asks for a fresh cookie, 102. The record below shows a single UnInhibit(101),
  // so the failed release is not retried.
  ASSERT_TRUE(set_wake_lock(true).ok());
  EXPECT_EQ(HELD_ASSERTION.cookie, 102u);
  EXPECT_THAT(mock.calls(), ::testing::ElementsAre(INHIBIT_CALL, "UnInhibit(101)", INHIBIT_CALL));
}

// Creates no mock, so it depends on nothing else owning the ScreenSaver name on the test bus.
TEST(WakeLock, AbsentServiceIsNotFound) {
  std::string cause;
  auto status = set_wake_lock(true, &cause);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "IOPMAssertionCreateWithName failed with IOReturn -536870160");
  EXPECT_THAT(cause, ::testing::StartsWith("org.freedesktop.DBus.Error.ServiceUnknown: "));
  EXPECT_THAT(cause, ::testing::HasSubstr("org.freedesktop.ScreenSaver"));
  EXPECT_FALSE(HELD_ASSERTION.cookie.has_value());
}

TEST(WakeLock, ARefusalGivesTheServicesErrorNameAndMessage) {
  ScreenSaverMock mock;
  mock.set_inhibit(ScreenSaverMock::raising("org.freedesktop.DBus.Error.AccessDenied").c_str());
  std::string cause;
  auto status = set_wake_lock(true, &cause);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), CREATE_FAILED + std::to_string(kIOReturnNotPrivileged));
  // The cause is the error name, a colon and the service's message, without the "GDBus.Error:"
  // prefix that GLib puts on remote errors.
  EXPECT_EQ(cause, "org.freedesktop.DBus.Error.AccessDenied: refused");
}

TEST(WakeLock, ReleaseAfterTheServiceWentAwayIsReportedAndForgotten) {
  ScreenSaverMock mock;
  ASSERT_TRUE(set_wake_lock(true).ok());
  mock.stop();
  auto status = set_wake_lock(false);
  ASSERT_FALSE(status.ok());
  // A service that vanished while the lock was held gives the same code as one that was never
  // there, but under the release message.
  EXPECT_EQ(status.error(), std::string(RELEASE_FAILED) + std::to_string(kIOReturnNotFound));
  EXPECT_FALSE(HELD_ASSERTION.cookie.has_value());
}

TEST(WakeLock, PoisonedLockIsReported) {
  HELD_ASSERTION.mutex.set_poisoned(true);
  // No mock runs here. Getting the lock message instead of a not-found code shows that the poison
  // check comes before the bus call, for enabling and disabling alike.
  for (bool enabled : {true, false}) {
    auto status = set_wake_lock(enabled);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "wake_lock: assertion lock poisoned");
  }
  // The lock outlives this test, so the flag has to be cleared for later ones.
  HELD_ASSERTION.mutex.set_poisoned(false);
}

TEST(WakeLock, DBusErrorNamesMapToIOReturnCodes) {
  struct Case {
    const char* name;
    std::int32_t code;
  };
  // The codes are written as numbers to pin the values themselves. They are signed 32-bit:
  // kIOReturnError, 0xE00002BC, reads as -536870212. Names are matched whole, so the ScreenSaver
  // error ending in ServiceUnknown gets that general code and not -536870160.
  const Case cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", -536870160},
      {"org.freedesktop.DBus.Error.UnknownMethod", -536870160},
      {"org.freedesktop.DBus.Error.AuthFailed", -536870207},
      {"org.freedesktop.DBus.Error.NoReply", -536870186},
      {"org.freedesktop.DBus.Error.InvalidArgs", -536870206},
      {"org.freedesktop.DBus.Error.NoMemory", -536870211},
      {"org.freedesktop.DBus.Error.LimitsExceeded", -536870210},
      {"org.freedesktop.DBus.Error.Failed", -536870212},
      {"org.freedesktop.ScreenSaver.Error.ServiceUnknown", -536870212},
      {"", -536870212},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(io_return_for_dbus_error(c.name), c.code);
  }
}

}  // namespace
}  // namespace dorvane_lib::wake_lock
