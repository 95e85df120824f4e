/*
 * Searches a lower-cased copy of the model name for the marker at any position; an empty marker
 * matches every name.
 */
#include "chat/rewriting/model_family.h"

#include <string>

#include "core/ascii_case.h"

namespace vellumo::gateway {

bool model_is_of_family(std::string_view model, std::string_view marker) {
  std::string lowered(model);
  for (char& c : lowered) {
    c = core::ascii_lower(c);
  }
  return lowered.find(marker) != std::string::npos;
}

}  // namespace vellumo::gateway
