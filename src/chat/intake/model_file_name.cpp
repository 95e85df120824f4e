/*
 * Cuts the path after its last separator and returns a view into the caller's text, so that text
 * must outlive the result.
 */
#include "chat/intake/model_file_name.h"

namespace vellumo::gateway {

std::string_view model_file_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace vellumo::gateway
