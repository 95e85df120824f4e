#pragma once
// A native counter without an engine, for the rules that sit above the HTTP exchange: it
// answers each candidate by its byte length (one token per `bytes_per_token` bytes, at least
// one) unless a scripted answer is queued, and records every call.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "context/counting/native_counter.h"

namespace vellumo::context {

class RecordingCounter final : public NativeCounter {
 public:
  explicit RecordingCounter(std::size_t bytes_per_token = 4) : bytes_per_token_(bytes_per_token) {}

  NativeCount count(const NativeCountCall& call) override {
    timeouts.push_back(call.timeout);
    bodies.push_back(call.candidate_bytes);
    if (!answers.empty()) {
      NativeCount answer = answers.front();
      if (answers.size() > 1 || !repeat_last) answers.pop_front();
      return answer;
    }
    return static_cast<std::uint32_t>(
        std::max<std::size_t>(1, call.candidate_bytes.size() / bytes_per_token_));
  }

  std::deque<NativeCount> answers;  // answered first, in order
  bool repeat_last = false;         // the last scripted answer stays
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::string> bodies;

 private:
  std::size_t bytes_per_token_;
};

}  // namespace vellumo::context
