#include "base/json_write.h"

namespace vellumo {

namespace {

constexpr int kCompact = -1;
constexpr int kPrettyIndent = 2;

// What Json::dump writes, into a buffer reserved for `capacity` bytes first. dump() itself starts
// from an empty string that doubles as it grows, copying a large text on every doubling.
template <class Json>
std::string write(const Json& value, int indent, std::size_t capacity = 0) {
  std::string text;
  text.reserve(capacity);
  nlohmann::detail::serializer<Json> writer(
      nlohmann::detail::output_adapter<char, std::string>(text), ' ',
      Json::error_handler_t::replace);
  const bool pretty = indent >= 0;
  writer.dump(value, pretty, /*ensure_ascii=*/false, pretty ? static_cast<unsigned>(indent) : 0u);
  return text;
}

}  // namespace

std::string to_compact(const nlohmann::json& value) { return write(value, kCompact); }
std::string to_compact(const nlohmann::ordered_json& value) { return write(value, kCompact); }
std::string to_compact(const nlohmann::json& value, std::size_t capacity) {
  return write(value, kCompact, capacity);
}
std::string to_pretty(const nlohmann::json& value) { return write(value, kPrettyIndent); }
std::string to_pretty(const nlohmann::ordered_json& value) { return write(value, kPrettyIndent); }

}  // namespace vellumo
