#include "engine/model_files/same_model_identity.h"

#include <array>

#include "base/utf8.h"
#include "core/ascii_case.h"

namespace vellumo::engine {

std::string normalise_model_identity(std::string_view name) {
  std::string_view identity = trim_unicode_whitespace(name);
  // The endings are removed before lower-casing, so an ending in capitals stays part of the
  // identity.
  constexpr std::array<std::string_view, 3> kEndings{".gguf", ".moktal", "-moktal-v3"};
  for (const std::string_view ending : kEndings) {
    if (identity.ends_with(ending)) {
      identity.remove_suffix(ending.size());
    }
  }
  std::string lowered;
  lowered.reserve(identity.size());
  for (const char c : identity) {
    lowered.push_back(core::ascii_lower(c));
  }
  return lowered;
}

bool same_model_identity(std::string_view a, std::string_view b) {
  return normalise_model_identity(a) == normalise_model_identity(b);
}

}  // namespace vellumo::engine
