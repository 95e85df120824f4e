#pragma once
// A test fault that fires once: a test arms it with a step, and the code it tests asks at each of
// its steps whether that is the armed one. The fault points of the durable writes and of the
// hidden command runner are made of it.
#include <atomic>

namespace vellumo::platform {

// `Step` is an enum of the steps that can fail. take() may be asked from any thread (the code
// under test runs on any); arm() is for tests.
template <class Step>
class OneShotFault {
 public:
  // The take(`step`) after `passes` others of the same step answers true.
  void arm(Step step, int passes = 0) {
    passes_.store(passes);
    pending_.store(static_cast<int>(step));
  }

  // True, once, when `step` is the armed step and its passes are used; the fault is then used
  // up.
  bool take(Step step) {
    if (pending_.load() != static_cast<int>(step)) {
      return false;
    }
    if (passes_.fetch_sub(1) > 0) {
      return false;
    }
    int expected = static_cast<int>(step);
    return pending_.compare_exchange_strong(expected, kNone);
  }

 private:
  static constexpr int kNone = -1;
  std::atomic<int> pending_{kNone};
  std::atomic<int> passes_{0};  // takes of the armed step still let through
};

}  // namespace vellumo::platform
