#pragma once
// Reading a request header's value as text.
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::core {

// The header's text when every byte is visible ASCII (32 to 126) or a tab; none for an absent
// header or any other byte. An empty value gives empty text.
std::optional<std::string> header_value_str(std::optional<std::string_view> value);

}  // namespace vellumo::core
