#pragma once
// AdmissionPauseGuard: while it exists the request queue refuses every admission, so
// maintenance can unload an engine that no request uses or waits for.
#include <memory>
#include <utility>

namespace vellumo::api {

class RequestQueue;

// Made by RequestQueue::pause_admission_if_idle. Move-only; destroying it ends the pause and
// wakes every queue waiter. A moved-from guard ends nothing.
class AdmissionPauseGuard {
 public:
  AdmissionPauseGuard(AdmissionPauseGuard&& other) noexcept = default;
  AdmissionPauseGuard& operator=(AdmissionPauseGuard&& other) noexcept;
  AdmissionPauseGuard(const AdmissionPauseGuard&) = delete;
  AdmissionPauseGuard& operator=(const AdmissionPauseGuard&) = delete;
  ~AdmissionPauseGuard();

 private:
  friend class RequestQueue;
  explicit AdmissionPauseGuard(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}

  void end_pause() noexcept;

  std::shared_ptr<RequestQueue> queue_;  // null once moved from
};

}  // namespace vellumo::api
