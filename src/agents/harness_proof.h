#pragma once
// Checking what an enrolled coding harness claims about a request, with its enrollment key
// (harness_key.h) and the scope input of harness_scope.h. Every check reads the key file again.
// Neither keys nor proofs ever reach a log line or an error text.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::agents {

// Verifies the request proof `proof` (64 lower-case hex: the request-label tag of the scope
// input) of `harness` for the session `identity` on `model`, and answers the session's archive
// scope: the archive-label tag of the same input as 64 lower-case hex, stable for the session
// and never sent by the client. Errors: those of load_harness_key; "Invalid coding harness
// proof" for a proof that is not 64 lower-case hex digits; those of harness_scope_identity;
// "Invalid coding harness proof" for a proof that does not match (compared in constant time).
// Any thread; blocks on one small file read.
Result<std::string> verify_harness_proof(std::string_view harness, std::string_view identity,
                                         std::string_view model, std::string_view proof);

// Verifies the output intent `intent` (the declared output size) and its proof (the
// output-intent-label tag of the scope input followed by "/" and `intent`) and answers the
// intent as a number. Errors, in this order: those of load_harness_key; "Output intent not
// supported for this harness" unless `harness` is "deepseek-harness"; "Invalid harness output
// intent" unless `intent` is a number from 1 to 16384 in canonical decimal (digits only, no
// sign, no leading zero, no space); "Invalid harness output proof" for a proof that is not 64
// lower-case hex digits; those of harness_scope_identity; "Invalid harness output proof" for a
// proof that does not match. Any thread; blocks on one small file read.
Result<std::uint32_t> verify_output_intent_proof(std::string_view harness,
                                                 std::string_view identity, std::string_view model,
                                                 std::string_view intent, std::string_view proof);

}  // namespace vellumo::agents
