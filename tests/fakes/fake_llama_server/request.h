#pragma once
// A received HTTP request in the form the routes read and the recorder writes.
#include <map>
#include <string>
#include <string_view>

namespace vellumo::fake_engine {

struct IncomingRequest {
  std::string method;                          // "GET", "POST", …
  std::string target;                          // path and query, as received
  std::map<std::string, std::string> headers;  // lower-case names; repeats joined with ", "
  std::string body;

  // The value of the header with this lower-case name; empty when absent.
  std::string header(std::string_view lower_name) const {
    const auto found = headers.find(std::string(lower_name));
    return found == headers.end() ? std::string() : found->second;
  }
};

}  // namespace vellumo::fake_engine
