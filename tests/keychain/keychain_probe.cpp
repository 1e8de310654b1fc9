// A second process for the restart tests: `keychain_probe <service> get <key>` prints
// "value:<value>" or "absent"; `keychain_probe <service> set <key> <value>` prints "ok".
// Failures print "error:<text>" and exit 1.

#include <cstdio>
#include <string>

#include "keychain/store.hpp"

int main(int argc, char** argv) {
  using namespace dorvane_lib::keychain;
  if (argc < 4) return 2;
  const std::string service = argv[1];
  const std::string command = argv[2];
  const std::string key = argv[3];
  if (command == "get") {
    auto value = keychain_get(service, key);
    if (!value) return std::printf("error:%s", value.error().c_str()), 1;
    if (!value->has_value()) return std::printf("absent"), 0;
    return std::printf("value:%s", (*value)->c_str()), 0;
  }
  if (command == "set" && argc == 5) {
    auto status = keychain_set(service, key, argv[4]);
    if (!status) return std::printf("error:%s", status.error().c_str()), 1;
    return std::printf("ok"), 0;
  }
  return 2;
}
