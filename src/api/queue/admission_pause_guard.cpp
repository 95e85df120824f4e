/*
 * Ends the queue's admission pause when a guard is destroyed or assigned over; end_pause clears
 * the pointer as it calls the queue, so each pause ends once.
 */
#include "api/queue/admission_pause_guard.h"

#include "api/queue/request_queue.h"

namespace vellumo::api {

AdmissionPauseGuard& AdmissionPauseGuard::operator=(AdmissionPauseGuard&& other) noexcept {
  if (this != &other) {
    end_pause();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

AdmissionPauseGuard::~AdmissionPauseGuard() { end_pause(); }

void AdmissionPauseGuard::end_pause() noexcept {
  if (queue_) {
    std::exchange(queue_, nullptr)->end_admission_pause();
  }
}

}  // namespace vellumo::api
