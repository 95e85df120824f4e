#pragma once
// The window commands that load and unload the Moktal candidate engine. None takes arguments
// from the page.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// load_moktal_candidate: start_moktal_candidate() at kMoktalCandidateContext (57344), taking
// load_busy itself; its answer or its error text. Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> load_moktal_candidate(core::RuntimeState& state,
                                                                  nlohmann::json args);

// load_moktal_candidate_long: the same at kMoktalCandidateLongContext (131072), which keeps the
// engine's experts in host memory.
boost::asio::awaitable<core::CommandAnswer> load_moktal_candidate_long(core::RuntimeState& state,
                                                                       nlohmann::json args);

// unload_moktal_candidate: raises the engine epoch (so that a candidate start in flight gives
// up), stops whatever managed engine runs (stop_managed_llama_server, whose error texts are the
// command's; nothing else happens then) without asking for load_busy, clears the model-loaded
// flag and the loaded model request, and, when the last model request names a ".moktal" file
// (any case), forgets that request and puts the route's model from before the candidate back,
// saving the route (its failure ignored; mode and base URL stay). A poisoned lock skips its
// item. Answers {"status": "unloaded", "wasCandidate": <whether the last model was a Moktal
// file>}. The work runs on the blocking pool.
boost::asio::awaitable<core::CommandAnswer> unload_moktal_candidate(core::RuntimeState& state,
                                                                    nlohmann::json args);

}  // namespace vellumo::engines
