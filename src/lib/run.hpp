#pragma once
// Start-up: assembles the application and runs its event loop. Linked only into the program,
// since it needs the GTK backend.

namespace dorvane_lib {

// Main thread, once. Never returns: the process exits with the event loop's code (0 after an
// exit request), or with 101 when the application context cannot be built.
[[noreturn]] void run();

}  // namespace dorvane_lib
