/*
 * Answers requests to keep the display awake with blocking calls on the session bus. set_wake_lock
 * locks HELD_ASSERTION, decides from the stored cookie whether the service has to be called at
 * all, and goes through inhibit or uninhibit to call. That function obtains the shared connection
 * and turns a GError into a numeric code plus a cause text. The helpers take no lock themselves,
 * so whoever calls them must hold HELD_ASSERTION.mutex.
 */
#include "wake_lock/wake_lock.hpp"

#include <gio/gio.h>

#include <string>

#include "app_config/settings.hpp"
#include "support/format.hpp"

namespace dorvane_lib::wake_lock {

HeldAssertion HELD_ASSERTION;

namespace {

constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr const char* OBJECT_PATH = "/org/freedesktop/ScreenSaver";
constexpr const char* INTERFACE = "org.freedesktop.ScreenSaver";

// Held for the life of the process once obtained: the service drops our inhibition when this
// connection goes away. Guarded by HELD_ASSERTION.mutex.
GDBusConnection* bus = nullptr;

std::int32_t io_return_for(const GError* error) {
  if (g_dbus_error_is_remote_error(error)) {
    char* name = g_dbus_error_get_remote_error(error);
    const std::int32_t code = io_return_for_dbus_error(name ? name : "");
    g_free(name);
    return code;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return kIOReturnTimeout;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return kIOReturnNotResponding;
  return kIOReturnError;
}

// The session bus, or the code to report when it cannot be reached.
GDBusConnection* session_bus(std::int32_t& failure) {
  // A closed connection cannot carry another call, so its reference is dropped here and the next
  // block asks GLib for a connection again.
  if (bus != nullptr && g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    bus = nullptr;
  }
  if (bus == nullptr) {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_clear_error(&error);
      failure = kIOReturnNotResponding;
    }
  }
  return bus;
}

// "<D-Bus error name>: <message>" for a remote error, else the local error's message.
std::string cause_of(GError* error) {
  char* name = g_dbus_error_get_remote_error(error);
  if (name == nullptr) return error->message;
  // Strips the name GDBus puts in front of the message, which would otherwise appear twice: the
  // result reads "org.freedesktop.DBus.Error.NoReply: gone".
  g_dbus_error_strip_remote_error(error);
  std::string cause = std::string(name) + ": " + error->message;
  g_free(name);
  return cause;
}

// The call's reply, or nullptr with `failure` and `cause` set.
GVariant* call(const char* method, GVariant* parameters, const GVariantType* reply_type, std::int32_t& failure,
               std::string& cause) {
  GDBusConnection* connection = session_bus(failure);
  if (connection == nullptr) {
    cause = "no session bus";
    // The D-Bus call would have consumed the floating `parameters`; as none is made, sinking and
    // unreferencing frees them.
    g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, SERVICE, OBJECT_PATH, INTERFACE, method, parameters, reply_type,
                                  G_DBUS_CALL_FLAGS_NONE, DBUS_CALL_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) {
    // Must come before cause_of, which strips the prefix that g_dbus_error_is_remote_error looks
    // for.
    failure = io_return_for(error);
    cause = cause_of(error);
    g_clear_error(&error);
  }
  return reply;
}

Status inhibit(std::string& cause) {
  const std::string application(app_config::PRODUCT_NAME);
  std::int32_t failure = kIOReturnError;
  GVariant* reply = call("Inhibit", g_variant_new("(ss)", application.c_str(), INHIBIT_REASON), G_VARIANT_TYPE("(u)"),
                         failure, cause);
  if (reply == nullptr) {
    return make_error(support::format("IOPMAssertionCreateWithName failed with IOReturn {}", failure));
  }
  std::uint32_t cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  // Stored only after a good reply, so a failed Inhibit leaves nothing held and the next enable
  // tries again.
  HELD_ASSERTION.cookie = cookie;
  return {};
}

Status uninhibit(std::uint32_t cookie, std::string& cause) {
  std::int32_t failure = kIOReturnError;
  GVariant* reply = call("UnInhibit", g_variant_new("(u)", cookie), nullptr, failure, cause);
  if (reply == nullptr) return make_error(support::format("IOPMAssertionRelease failed with IOReturn {}", failure));
  g_variant_unref(reply);
  return {};
}

}  // namespace

std::int32_t io_return_for_dbus_error(std::string_view error_name) {
  constexpr std::string_view prefix = "org.freedesktop.DBus.Error.";
  // A name shorter than the prefix, even an empty one, yields a shorter substr and compares
  // unequal, so the second substr cannot go out of range.
  if (error_name.substr(0, prefix.size()) != prefix) return kIOReturnError;
  const std::string_view name = error_name.substr(prefix.size());
  if (name == "ServiceUnknown" || name == "NameHasNoOwner" || name == "UnknownObject" || name == "UnknownInterface" ||
      name == "UnknownMethod") {
    return kIOReturnNotFound;
  }
  if (name == "AccessDenied" || name == "AuthFailed" || name == "InteractiveAuthorizationRequired") {
    return kIOReturnNotPrivileged;
  }
  if (name == "NoReply" || name == "Timeout" || name == "TimedOut") return kIOReturnTimeout;
  if (name == "InvalidArgs") return kIOReturnBadArgument;
  if (name == "NotSupported") return kIOReturnUnsupported;
  if (name == "NoMemory") return kIOReturnNoMemory;
  if (name == "LimitsExceeded") return kIOReturnNoResources;
  return kIOReturnError;
}

Status set_wake_lock(bool enabled, std::string* cause) {
  std::string ignored;
  // Lets the helpers write a cause unconditionally; the text lands in a local when the caller
  // passed no pointer.
  std::string& said = cause != nullptr ? *cause : ignored;
  support::PoisonGuard guard(HELD_ASSERTION.mutex);
  if (guard.poisoned()) return make_error("wake_lock: assertion lock poisoned");
  if (enabled) {
    // Asks whether a cookie is present, not for its value: a cookie of 0 still counts as held.
    if (HELD_ASSERTION.cookie) return {};
    return inhibit(said);
  }
  const auto cookie = HELD_ASSERTION.cookie;
  HELD_ASSERTION.cookie.reset();
  if (!cookie) return {};
  return uninhibit(*cookie, said);
}

}  // namespace dorvane_lib::wake_lock
