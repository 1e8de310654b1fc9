#pragma once
// Keeps the display from idling into sleep while enabled, by holding at most one inhibition of
// the session's org.freedesktop.ScreenSaver service (Inhibit / UnInhibit on the session bus).
// The inhibition lasts while this process stays connected to the bus, so a lock still held at
// exit ends with the process.
//
// Failures carry IOReturn-style codes, as signed decimals, so callers and logs see one set of
// texts on every platform. D-Bus errors map as follows:
//   ServiceUnknown, NameHasNoOwner, UnknownObject, UnknownInterface, UnknownMethod
//                                               -> kIOReturnNotFound       0xE00002F0
//   AccessDenied, AuthFailed, InteractiveAuthorizationRequired
//                                               -> kIOReturnNotPrivileged  0xE00002C1
//   NoReply, Timeout, TimedOut, a local time-out -> kIOReturnTimeout        0xE00002D6
//   InvalidArgs                                 -> kIOReturnBadArgument    0xE00002C2
//   NotSupported                                -> kIOReturnUnsupported    0xE00002C7
//   NoMemory                                    -> kIOReturnNoMemory       0xE00002BD
//   LimitsExceeded                              -> kIOReturnNoResources    0xE00002BE
//   no session bus, or its connection closed    -> kIOReturnNotResponding  0xE00002ED
//   anything else                               -> kIOReturnError          0xE00002BC

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace dorvane_lib::wake_lock {

inline constexpr std::int32_t kIOReturnError = static_cast<std::int32_t>(0xE00002BCu);
inline constexpr std::int32_t kIOReturnNoMemory = static_cast<std::int32_t>(0xE00002BDu);
inline constexpr std::int32_t kIOReturnNoResources = static_cast<std::int32_t>(0xE00002BEu);
inline constexpr std::int32_t kIOReturnNotPrivileged = static_cast<std::int32_t>(0xE00002C1u);
inline constexpr std::int32_t kIOReturnBadArgument = static_cast<std::int32_t>(0xE00002C2u);
inline constexpr std::int32_t kIOReturnUnsupported = static_cast<std::int32_t>(0xE00002C7u);
inline constexpr std::int32_t kIOReturnTimeout = static_cast<std::int32_t>(0xE00002D6u);
inline constexpr std::int32_t kIOReturnNotResponding = static_cast<std::int32_t>(0xE00002EDu);
inline constexpr std::int32_t kIOReturnNotFound = static_cast<std::int32_t>(0xE00002F0u);

inline constexpr const char* INHIBIT_REASON = "Overlay: live session in progress";
inline constexpr int DBUS_CALL_TIMEOUT_MS = 5000;

// The inhibition cookie while the lock is held.
struct HeldAssertion {
  support::PoisonMutex mutex;
  std::optional<std::uint32_t> cookie;
};
extern HeldAssertion HELD_ASSERTION;

// Enabling while held keeps the one inhibition; disabling forgets the cookie before releasing
// it, so after a failed release nothing counts as held. Texts: "wake_lock: assertion lock
// poisoned", "IOPMAssertionCreateWithName failed with IOReturn {}", "IOPMAssertionRelease failed
// with IOReturn {}". A failed D-Bus call also puts its cause in `cause` when given: the D-Bus
// error's name and message ("org.freedesktop.DBus.Error.ServiceUnknown: The name ... was not
// provided ..."), or the local error's message. Blocks for the D-Bus round trip (at most
// DBUS_CALL_TIMEOUT_MS). Any thread.
Status set_wake_lock(bool enabled, std::string* cause = nullptr);

// The code for a D-Bus error name such as "org.freedesktop.DBus.Error.AccessDenied".
std::int32_t io_return_for_dbus_error(std::string_view error_name);

}  // namespace dorvane_lib::wake_lock
