#pragma once
// The identity checks of the BrambleDex runner's replies: its generation ids and launch digests
// are lower-case hexadecimal texts of a fixed length.
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::engines {

// True when `text` has exactly 32 characters, each 0-9 or a-f (upper case is refused).
bool is_lower_hex32(std::string_view text);

// True when `object` holds every key of `keys`, checked in order up to the first that fails,
// with a text value of exactly 64 characters 0-9 or a-f. An empty key list passes.
bool all_lower_hex64_fields(std::initializer_list<std::string_view> keys,
                            const nlohmann::json& object);

}  // namespace vellumo::engines
