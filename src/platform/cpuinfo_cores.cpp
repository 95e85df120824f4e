/*
 * Walks the listing once and gathers one processor's fields at a time: a "processor" line closes
 * the record before it and starts the next. Closed records that were asked for go into a set, so
 * two hyper-threads that both list package 0 and core 3 leave one entry, and the set's size is the
 * answer.
 */
#include "platform/cpuinfo_cores.h"

#include <charconv>
#include <set>
#include <string>
#include <utility>

namespace vellumo::platform {

namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A whole unsigned decimal number.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check turns away "12x"; a
  // number past 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> cpuinfo_core_count(std::string_view cpuinfo,
                                                const std::set<std::uint64_t>& processors) {
  std::set<std::pair<std::string, std::string>> cores;
  bool counted = false;  // the current processor is one of `processors`
  std::string package = "0";
  // A string and a flag rather than an optional string: GCC 12 warns falsely about the
  // optional's string at -O2.
  std::string core;
  bool core_listed = false;
  const auto end_processor = [&] {
    if (counted && core_listed) {
      cores.emplace(package, core);
    }
    counted = false;
    package = "0";
    // `core` keeps its old text, which nothing reads until a new "core id" sets the flag again.
    core_listed = false;
  };
  while (!cpuinfo.empty()) {
    const auto newline = cpuinfo.find('\n');
    const auto line = cpuinfo.substr(0, newline);
    // A last line without a line feed is taken whole, and the listing is then emptied so that the
    // loop ends.
    cpuinfo.remove_prefix(newline == std::string_view::npos ? cpuinfo.size() : newline + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const auto key = trim_blanks(line.substr(0, colon));
    const auto value = std::string(trim_blanks(line.substr(colon + 1)));
    if (key == "processor") {
      end_processor();
      const auto number = decimal(value);
      counted = number && processors.contains(*number);
    } else if (key == "physical id") {
      package = value;
    } else if (key == "core id") {
      core = value;
      core_listed = true;
    }
  }
  // The last processor has no "processor" line after it to close its record.
  end_processor();
  if (cores.empty()) {
    return std::nullopt;
  }
  return cores.size();
}

}  // namespace vellumo::platform
