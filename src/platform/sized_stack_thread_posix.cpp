#include "platform/sized_stack_thread.h"

#include <pthread.h>

#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

extern "C" void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_sized_stack_thread(std::size_t stack_bytes,
                                                           const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(posix::error_text(error));
  }
  pthread_t thread;
  int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  if (error == 0) {
    error = ::pthread_create(&thread, &attributes, run_work,
                             const_cast<std::function<void()>*>(&work));
  }
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(posix::error_text(error));
  }
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace vellumo::platform
