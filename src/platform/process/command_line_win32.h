#pragma once
// Windows passes a child one command line, which the child splits into arguments by the rules
// of CommandLineToArgvW (and the C runtime's identical rules). This builds that line so the
// child sees exactly the given arguments.
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::platform::win32 {

// `argument` quoted so CommandLineToArgvW yields it unchanged: left bare when it is non-empty
// and has no space, tab, line feed, vertical tab or quote; otherwise enclosed in quotes, with
// each quote escaped by a backslash and the backslashes right before a quote or the closing
// quote doubled.
std::string quote_argument(std::string_view argument);

// The command line for `program` (always quoted: the program name is split by simpler rules
// with no escapes, and a path cannot contain a quote) followed by the quoted `args`.
std::string build_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace vellumo::platform::win32
