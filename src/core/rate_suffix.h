#pragma once
// The tokens-per-second suffix of progress and response messages.
#include <string>

namespace vellumo::core {

// ", " then "~" when `estimated`, then `rate` with exactly one decimal, then " tok/s":
// 12.345 gives ", 12.3 tok/s"; estimated, ", ~12.3 tok/s"; 7 gives ", 7.0 tok/s".
std::string format_f64_fixed(bool estimated, double rate);

}  // namespace vellumo::core
