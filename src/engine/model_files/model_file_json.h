#pragma once
// The model file record the window receives: the answer of select_fast_model,
// select_nemotron_nvme and hf_download_gguf, and the item of its model lists.
#include <nlohmann/json.hpp>

#include "engine/model_files/model_file_info.h"

namespace vellumo::engine {

// {"path","name","sizeBytes"} in this order.
nlohmann::ordered_json model_file_json(const engine::ModelFileInfo& model);

}  // namespace vellumo::engine
