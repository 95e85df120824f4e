/*
 * Counts the arrays and objects open while nlohmann's event parser builds the value; each refusal
 * stores its reason in error_ and answers false, which ends the parse.
 */
#include "base/json_input.h"

#include <utility>

#include <fmt/format.h>

namespace vellumo {

JsonInputReader::JsonInputReader(nlohmann::json& result)
    : Base(result, /*allow_exceptions_=*/false) {}

bool JsonInputReader::start_object(std::size_t elements) {
  return enter() && Base::start_object(elements);
}

bool JsonInputReader::end_object() {
  --depth_;
  return Base::end_object();
}

bool JsonInputReader::start_array(std::size_t elements) {
  return enter() && Base::start_array(elements);
}

bool JsonInputReader::end_array() {
  --depth_;
  return Base::end_array();
}

bool JsonInputReader::accept_text(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return stop(fmt::format("NUL byte at offset {}", nul));
  }
  return true;
}

bool JsonInputReader::enter() {
  // Counted before the base handler opens the container: with the limit at 512, the 513th nested
  // bracket raises depth_ to 513 and is refused with no value made for it.
  if (++depth_ > kMaxJsonDepth) {
    return stop(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
  }
  return true;
}

bool JsonInputReader::stop(std::string reason) {
  error_ = std::move(reason);
  return false;
}

Result<nlohmann::json> parse_json_input(std::string_view text) {
  return parse_json_with<JsonInputReader>(text);
}

}  // namespace vellumo
