#pragma once
// Where llama.cpp releases come from: the record the runtime step reads its addresses from.
#include <string>

namespace vellumo::catalog {

struct RuntimeReleaseSource {
  // The GitHub REST API base that the release list is asked from, without a final "/".
  std::string api_base = "https://api.github.com";
  // Tests only: also accept "http://127.0.0.1[:port]/..." addresses, for both the release list
  // and the packages.
  bool allow_loopback_http = false;

  bool operator==(const RuntimeReleaseSource&) const = default;
};

}  // namespace vellumo::catalog
