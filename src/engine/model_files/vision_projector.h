#pragma once
// The vision projector (mmproj) file that belongs to a known vision model.
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vellumo::engine {

// The projector of the model at `model_path`, from the table of known models (matched on the
// lower-cased file name; prefix rows first): each candidate name in order, in the model's
// folder, and for "talvo-v2-q4_k_m.gguf" then in "Qwen4-35B-A3B-Uncensored" inside the model
// folder's grandparent (when that is not the model's folder itself). A missing candidate is
// skipped; the first one present is the answer or ends the search with its failure:
// "Cannot inspect vision projector: <error>", "Vision projector is incomplete: <path>" (a
// folder, a dangling link, or smaller than 1 MiB), or check_gguf_magic's failure. None for a
// model without a table row or when no candidate is present. Blocking file reads; any thread.
Result<std::optional<std::filesystem::path>> match_vision_projector(
    const std::filesystem::path& model_path);

}  // namespace vellumo::engine
