#pragma once
// Whether the engine's /slots answer shows its one slot idle.
#include "base/error.h"
#include "base/http_client.h"

namespace vellumo::gateway {

// True only for a status 200..299 whose body is a JSON array of exactly one element whose
// "is_processing" is false. Every other outcome (a transport error, another status, a body
// that is not JSON, another shape, "is_processing" true or not a boolean) counts as busy.
bool slots_answer_idle(const Result<HttpResponse>& answer);

}  // namespace vellumo::gateway
