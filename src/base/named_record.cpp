/*
 * Checks the shape of a JSON value, stopping at the first broken rule, and puts a record's name in
 * front of error texts.
 */
#include "base/named_record.h"

#include <algorithm>

#include <fmt/format.h>

namespace vellumo {

Result<void> check_record_form(const nlohmann::json& value, const RecordForm& form) {
  if (value.is_array()) {
    if (value.size() > form.max_values) {
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    if (value.size() < form.min_values) {
      return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                              form.name, form.min_values));
    }
    return {};
  }
  // An empty key list admits any key. A null, string or number also passes here, so refusing a
  // wrong type is left to the decoder.
  if (value.is_object() && !form.known_keys.empty()) {
    for (const auto& member : value.items()) {
      if (std::ranges::find(form.known_keys, member.key()) == form.known_keys.end()) {
        return fail(fmt::format("unknown field \"{}\"", member.key()));
      }
    }
  }
  return {};
}

std::string record_error(const RecordForm& form, std::string_view error) {
  return fmt::format("{}: {}", form.name, error);
}

}  // namespace vellumo
