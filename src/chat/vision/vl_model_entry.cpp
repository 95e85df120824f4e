/*
 * Decides whether a listed model takes images. Explicit declarations in the element are consulted
 * first, and only when none is usable does the model's id decide. The entry records which of the
 * two gave the answer, so a guess can be told from a declaration.
 */
#include "chat/vision/vl_model_entry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.h"

namespace vellumo::chat {

namespace {

using nlohmann::json;

// Id fragments of model families known to take images.
constexpr std::array<std::string_view, 13> kVisionIdFragments = {
    "vision", "vl",         "llava",    "pixtral", "gpt-4o",   "gpt-4.1",          "gpt-5",
    "gemini", "qwen2.5-vl", "qwen3-vl", "qwen3.5", "internvl", "nemotron-super-vl"};

// The member `key` of `value` when `value` is an object that has it (null included).
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The value at `outer` -> `inner`, or none.
const json* member_path(const json& value, std::string_view outer, std::string_view inner) {
  const json* found = member(value, outer);
  return found == nullptr ? nullptr : member(*found, inner);
}

bool names_an_image_input(const json& modality) {
  if (!modality.is_string()) {
    return false;
  }
  const std::string lower = to_lower_unicode(modality.get_ref<const std::string&>());
  return lower == "vision" || lower == "image";
}

// The declaration of the first modality list found, when it is an array.
std::optional<bool> declared_by_modalities(const json& element) {
  // The first member present wins whatever its type: a null "input_modalities" under
  // "architecture" ends the search, and the top-level lists are not read.
  const json* modalities = member_path(element, "architecture", "input_modalities");
  if (modalities == nullptr) {
    modalities = member(element, "input_modalities");
  }
  if (modalities == nullptr) {
    modalities = member(element, "modalities");
  }
  if (modalities == nullptr || !modalities->is_array()) {
    return std::nullopt;
  }
  // An empty array yields false, which is a declaration and not a missing one, so the id is not
  // consulted.
  return std::ranges::any_of(*modalities, names_an_image_input);
}

std::optional<bool> boolean_at(const json* value) {
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<bool> declared_vision(const json& element) {
  // Tests whether a declaration exists, not its value; a declared false returns here too.
  if (auto declared = declared_by_modalities(element)) {
    return declared;
  }
  if (auto declared = boolean_at(member_path(element, "capabilities", "vision"))) {
    return declared;
  }
  return boolean_at(member(element, "vision"));
}

// Matches a fragment anywhere in the lower-cased id: "Org/LLaVA-7B" becomes "org/llava-7b", which
// contains "llava".
bool id_suggests_vision(std::string_view id) {
  const std::string lower = to_lower_unicode(id);
  return std::ranges::any_of(kVisionIdFragments, [&lower](std::string_view fragment) {
    return lower.find(fragment) != std::string::npos;
  });
}

}  // namespace

std::optional<VlModelEntry> classify_vl_model(const json& element) {
  const json* id = member(element, "id");
  if (id == nullptr || !id->is_string()) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_unicode_whitespace(id->get_ref<const std::string&>());
  if (trimmed.empty()) {
    return std::nullopt;
  }
  // For the id "gpt-4o", "modalities" of ["text"] gives vision false and verified true; with no
  // declaration the id gives vision true and verified false.
  const std::optional<bool> declared = declared_vision(element);
  return VlModelEntry{.id = std::string(trimmed),
                      .vision = declared ? *declared : id_suggests_vision(trimmed),
                      .verified = declared.has_value()};
}

nlohmann::ordered_json vl_model_entry_json(const VlModelEntry& entry) {
  nlohmann::ordered_json json;
  json["id"] = entry.id;
  json["vision"] = entry.vision;
  json["verified"] = entry.verified;
  return json;
}

}  // namespace vellumo::chat
