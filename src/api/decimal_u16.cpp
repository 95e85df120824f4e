#include "api/decimal_u16.h"

#include <charconv>

namespace vellumo::api {

std::optional<std::uint16_t> parse_u16_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  // from_chars would take a "-" of its own; only digits may follow the optional "+".
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vellumo::api
