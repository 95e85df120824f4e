#pragma once
// Errors are values: an operation answers its result or a human-readable error text.
#include <expected>
#include <string>

namespace vellumo {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error text: `return fail("Cannot read x: " + why);`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace vellumo
