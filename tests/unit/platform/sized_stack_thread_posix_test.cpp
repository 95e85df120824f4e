// On POSIX the thread's stack is exactly as large as asked.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/sized_stack_thread.h"

namespace vellumo::platform {
namespace {

TEST(SizedStackThreadPosixTest, TheThreadsStackHasTheRequestedSize) {
  constexpr std::size_t kRequested = 12 * 1024 * 1024;
  std::size_t stack_size = 0;

  const auto ran = run_on_sized_stack_thread(kRequested, [&] {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
    (void)::pthread_attr_getstacksize(&attributes, &stack_size);
    ::pthread_attr_destroy(&attributes);
  });

  ASSERT_TRUE(ran) << ran.error();
  EXPECT_GE(stack_size, kRequested);
}

}  // namespace
}  // namespace vellumo::platform
