#include "lib/quit_protection.hpp"

namespace dorvane_lib {

std::atomic<bool> QUIT_PROTECTED{false};
std::atomic<bool> START_IN_FLIGHT{false};

}  // namespace dorvane_lib
