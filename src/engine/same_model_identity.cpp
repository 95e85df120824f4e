/*
 * Reduces each name to a lower-case identity without its known endings and compares the two
 * results.
 */
#include "engine/same_model_identity.h"

#include <array>
#include <string>

#include "core/ascii_case.h"

namespace vellumo::engine {

namespace {

std::string model_identity(std::string_view name) {
  std::string identity;
  identity.reserve(name.size());
  for (const char c : name) {
    identity.push_back(core::ascii_lower(c));
  }
  // One pass in this order: "M.moktal.gguf" becomes "m", but "M.gguf.moktal" becomes "m.gguf",
  // since ".gguf" was tested before it became the ending.
  constexpr std::array<std::string_view, 3> kEndings{".gguf", ".moktal", "-moktal-v3"};
  for (const std::string_view ending : kEndings) {
    if (identity.ends_with(ending)) {
      identity.resize(identity.size() - ending.size());
    }
  }
  return identity;
}

}  // namespace

bool same_model_identity(std::string_view a, std::string_view b) {
  return model_identity(a) == model_identity(b);
}

}  // namespace vellumo::engine
