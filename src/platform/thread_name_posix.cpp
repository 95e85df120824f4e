#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace vellumo::platform {

namespace {

constexpr std::size_t kMaxNameBytes = 15;  // the kernel keeps 16 bytes with the NUL

}  // namespace

void name_current_thread(std::string_view name) {
  const std::string cut(name.substr(0, kMaxNameBytes));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace vellumo::platform
