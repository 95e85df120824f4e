#pragma once
// The archive echo guard's tests over real loopback HTTP: the counting tests' run time, client
// and test engine, with the engine's base URL and what it was asked.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "context/echo_guard/archive_echo_scanner.h"
#include "unit/context/count_test_fixture.h"

namespace vellumo::context {

class ArchiveEchoTest : public CountTest {
 protected:
  std::string engine_base() const { return engine_url("/v1"); }

  // The methods and targets the engine was asked for, in order.
  std::vector<std::string> engine_targets() const {
    std::vector<std::string> targets;
    for (const auto& request : engine_requests())
      targets.push_back(request.method + " " + request.target);
    return targets;
  }
};

// `parts` joined, appended one by one (GCC 12 warns falsely on some chains of operator+).
inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const auto part : parts) text.append(part);
  return text;
}

// A historical record as the engine may echo it.
inline std::string echoed_record() {
  return joined({kConversationMarker, " group: 2 records, 5 original messages, sha256=",
                 std::string(64, 'b'), ". Full originals archived locally."});
}

}  // namespace vellumo::context
