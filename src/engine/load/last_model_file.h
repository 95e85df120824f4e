#pragma once
// last-model.json: the launch request of the last model that became ready, so the next start
// can bring the same model back.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/records/launch_request.h"

namespace vellumo::engine {

// The file's text: pretty-printed, the eleven keys in declared order, "vision_projector_path"
// null when there is none.
std::string serialize_last_model_request(const engine::LoadedModelRequest& request);

// Reads the file's text (object or array form; "vision_projector_path" defaults to none, every
// other key is required). Error: the reader's text.
Result<engine::LoadedModelRequest> decode_last_model_request(std::string_view text);

// The saved request, or none when there is no path (no data folder), the file is missing,
// unreadable or does not decode, or its model file no longer exists.
std::optional<engine::LoadedModelRequest> load_last_model_request();

// Writes the file once a model is ready. Without a data folder, or when the model or projector
// path is not valid UTF-8, writes nothing (the previous file stays); every failure is ignored,
// since no caller could do anything about it.
void save_last_model_request(const engine::LoadedModelRequest& request);

}  // namespace vellumo::engine
