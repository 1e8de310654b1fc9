/*
 * Checks that build_context_on_thread() runs its callable on a separate thread with a fixed name
 * and stack size, hands the built context back, and turns an exception from the callable into exit
 * status 101.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/context_thread.hpp"

namespace dorvane_lib {
namespace {

TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack_bytes = 0;
  std::string name;
  bool on_caller = true;
  const pthread_t caller = pthread_self();
  // A small process default, so only an explicit stack size gives 8 MiB.
  pthread_attr_t small_default;
  pthread_attr_init(&small_default);
  pthread_attr_setstacksize(&small_default, 1 << 20);
  ASSERT_EQ(pthread_setattr_default_np(&small_default), 0);
  pthread_attr_destroy(&small_default);

  // The lambda writes to this test's locals by reference and they are read below without a lock,
  // so the call may return only once the builder thread is done.
  auto context = build_context_on_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    // Linux allows a thread name 15 characters plus the terminating null; "gen-app-context" is
    // exactly 15 and fills this buffer.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    on_caller = pthread_equal(caller, pthread_self()) != 0;
    platform::AppContext built;
    built.identity.product_name = "Dorvane";
    return built;
  });

  EXPECT_EQ(context.identity.product_name, "Dorvane");
  EXPECT_FALSE(on_caller);
  EXPECT_EQ(stack_bytes, 8'388'608u);
  EXPECT_EQ(name, "gen-app-context");
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithStatus101) {
  EXPECT_EXIT(build_context_on_thread([]() -> platform::AppContext { throw std::runtime_error("bad version"); }),
              ::testing::ExitedWithCode(101),
              "^the generated application context panicked during creation: bad version\n$");
  // An int carries no what() text, so just the fixed part of the message is matched.
  EXPECT_EXIT(build_context_on_thread([]() -> platform::AppContext { throw 7; }), ::testing::ExitedWithCode(101),
              "panicked during creation");
}

}  // namespace
}  // namespace dorvane_lib
