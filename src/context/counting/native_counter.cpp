/*
 * Turns the coroutine native_input_tokens into a blocking call by spawning it on the stored
 * executor and holding the calling thread on a future until it ends.
 */
#include "context/counting/native_counter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace vellumo::context {

EngineNativeCounter::EngineNativeCounter(boost::asio::any_io_executor runtime,
                                         std::shared_ptr<HttpClient> client, std::string count_url)
    : runtime_(std::move(runtime)), client_(std::move(client)), count_url_(std::move(count_url)) {}

// An exception that leaves the coroutine is rethrown by get(). If the caller were the only thread
// running `runtime_`, the wait would never end, because nothing could run the coroutine.
NativeCount EngineNativeCounter::count(const NativeCountCall& call) {
  // The client, the candidate and this counter outlive the wait below.
  return boost::asio::co_spawn(
             runtime_,
             native_input_tokens(*client_, count_url_, call.timeout, call.candidate_bytes,
                                 call.managed_tokenizer, call.candidate, call.tokenizer_calls,
                                 call.started),
             boost::asio::use_future)
      .get();
}

}  // namespace vellumo::context
