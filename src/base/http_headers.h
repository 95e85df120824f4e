#pragma once
// Header fields of an HTTP message as an ordered list of (name, value) pairs, as received.
// Names compare without regard to ASCII letter case, as HTTP defines them.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_client/http_client_field_name.h"

namespace vellumo {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (ASCII case-insensitive), or none. The view
// points into `headers`.
inline std::optional<std::string_view> find_header(const HeaderList& headers,
                                                   std::string_view name) {
  const auto found = std::ranges::find_if(
      headers, [&](const auto& field) { return same_field_name(field.first, name); });
  if (found == headers.end()) {
    return std::nullopt;
  }
  return std::string_view(found->second);
}

// A request header's value as text: the value when every byte is visible ASCII (32 to 126) or a
// tab; none for an absent header or any other byte. An empty value gives empty text.
inline std::optional<std::string> header_value_str(std::optional<std::string_view> value) {
  const auto visible_or_tab = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  };
  if (!value || !std::ranges::all_of(*value, visible_or_tab)) {
    return std::nullopt;
  }
  return std::string(*value);
}

}  // namespace vellumo
