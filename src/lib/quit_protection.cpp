#include "lib/quit_protection.hpp"

namespace dorvane_lib {

std::atomic<bool> QUIT_PROTECTED{false};

}  // namespace dorvane_lib
