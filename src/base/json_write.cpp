#include "base/json_write.h"

namespace vellumo {

namespace {

constexpr int kCompact = -1;
constexpr int kPrettyIndent = 2;

template <class Json>
std::string write(const Json& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace

std::string to_compact(const nlohmann::json& value) { return write(value, kCompact); }
std::string to_compact(const nlohmann::ordered_json& value) { return write(value, kCompact); }
std::string to_pretty(const nlohmann::json& value) { return write(value, kPrettyIndent); }
std::string to_pretty(const nlohmann::ordered_json& value) { return write(value, kPrettyIndent); }

}  // namespace vellumo
