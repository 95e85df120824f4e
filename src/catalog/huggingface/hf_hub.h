#pragma once
// Where the Hugging Face Hub is, and the GET request every Hub call starts from.
//
// The Hub is fixed: "https://huggingface.co", never a user setting. A build with the test hooks
// lets a test point it at a Hub of its own, and only that way is a plain http root on
// 127.0.0.1 or an extra trusted certificate accepted.
#include <chrono>
#include <optional>
#include <string>

#include "base/http_client/http_client.h"

namespace vellumo::catalog {

struct HfHub {
  // Scheme and host (and a port), without a final "/".
  std::string root = "https://huggingface.co";
  // A file of PEM certificates trusted besides the system's; none outside tests.
  std::optional<std::string> ca_file;
};

// The build's Hub. With VELLUMO_TEST_HOOKS, the environment variable VELLUMO_TEST_HF_ROOT, when
// set to an https address or to an http one on 127.0.0.1 (or localhost), replaces the root,
// and VELLUMO_TEST_HF_CA_FILE, when set and not empty, is the extra certificate file; without
// the option neither is read. Read afresh on every call. Any thread.
HfHub hf_hub();

// The API base: "<root>/api/models".
std::string hf_api_base(const HfHub& hub);

// The host name of the root without its port ("huggingface.co"), as failure texts name it.
std::string hf_host_name(const HfHub& hub);

// A GET of `url` bounded by `timeout` as a whole: https only for it and for every redirect,
// unless the root itself is plain http on this machine (a test's Hub), trusting the Hub's extra
// certificate file when it has one.
HttpRequest hf_get_request(const HfHub& hub, std::string url, std::chrono::milliseconds timeout);

}  // namespace vellumo::catalog
