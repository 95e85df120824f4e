#pragma once
// Errors are values: an operation answers its result or a human-readable error text.
#include <exception>
#include <expected>
#include <string>

namespace vellumo {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error text: `return fail("Cannot read x: " + why);`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// The text of a caught exception, for the tasks that catch at their top and report: what() of
// a std::exception, else "unknown exception". REQUIRES: `failure` is not null.
inline std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace vellumo
