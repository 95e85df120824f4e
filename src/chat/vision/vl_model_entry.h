#pragma once
// One model of the Vision endpoint's model list, as the Vision settings offer it: its id,
// whether it is expected to take images, and whether the provider's metadata says so.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// JSON keys in this order: "id", "vision", "verified".
struct VlModelEntry {
  std::string id;         // the provider's id trimmed of white space, case kept
  bool vision = false;    // the model is expected to take images
  bool verified = false;  // the provider declared `vision` (true) or it was guessed from the id

  bool operator==(const VlModelEntry&) const = default;
};

// The entry for one element of an OpenAI-style models "data" array; none when its "id" is not
// a string or is blank. The declaration comes from the first of architecture.input_modalities,
// input_modalities, modalities that exists: an array declares vision when one of its strings,
// lower-cased, is "vision" or "image", and no vision otherwise. When that is missing or not an
// array, a boolean capabilities.vision, else a boolean "vision", is the declaration. Without
// any, `vision` is guessed from fragments of the lower-cased id ("vision", "vl", "llava",
// "pixtral", "gpt-4o", ...) and `verified` is false. Pure.
std::optional<VlModelEntry> classify_vl_model(const nlohmann::json& element);

// {"id": ..., "vision": ..., "verified": ...} in declared order.
nlohmann::ordered_json vl_model_entry_json(const VlModelEntry& entry);

}  // namespace vellumo::chat
