#pragma once
// The one dependency of exact counting: whoever answers a native count. The planner's counter
// (plan_exact_tokens) asks it once per native count request; the engine's counter speaks to
// the engine's count routes, tests may put any other counter in its place.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/http_client/http_client.h"
#include "context/counting/native_input_tokens.h"

namespace vellumo::context {

// What one native count is asked with. The references point at the caller's values, which
// outlive the call.
struct NativeCountCall {
  std::chrono::milliseconds timeout;   // covers the whole exchange
  const std::string& candidate_bytes;  // the compact JSON text of `candidate`
  const nlohmann::json& candidate;     // for the Responses fallback body
  const std::optional<std::string>& managed_tokenizer;
  std::uint32_t tokenizer_calls;  // native requests made so far, this one included
  Clock::MonotonicPoint started;  // start of the planner run
};

class NativeCounter {
 public:
  virtual ~NativeCounter() = default;

  // The count of one candidate, or the error of that one native request (with its fallback).
  // Blocking: answers when the count is known.
  virtual NativeCount count(const NativeCountCall& call) = 0;
};

// The engine's count routes through native_input_tokens, run to completion on the async run
// time while the calling thread waits for it.
class EngineNativeCounter final : public NativeCounter {
 public:
  // `runtime`: the async run time's executor, taken on the request's task; `client`: the
  // shared HTTP client; `count_url`: "<base>/chat/completions/input_tokens".
  EngineNativeCounter(boost::asio::any_io_executor runtime, std::shared_ptr<HttpClient> client,
                      std::string count_url);

  // REQUIRES: called on a thread that drives no async task (the blocking pool), never on
  // one of the async run time's threads, which the wait would block.
  NativeCount count(const NativeCountCall& call) override;

 private:
  boost::asio::any_io_executor runtime_;
  std::shared_ptr<HttpClient> client_;
  std::string count_url_;
};

}  // namespace vellumo::context
