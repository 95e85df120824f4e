#pragma once
// Where the Hugging Face Hub is, and the GET request every Hub call starts from.
//
// The Hub is fixed: "https://huggingface.co", never a user setting. A build with the test hooks
// lets a test point it at a Hub of its own, and only that way is a plain http root on
// 127.0.0.1 or an extra trusted certificate accepted.
#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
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

// "<root>/<owner>/<name>/resolve/<revision>/<segments of file>", the address of one file of a
// repository revision. Errors, in the order checked: validate_hf_repo_id()'s texts,
// validate_gguf_file_name()'s texts, "Invalid Hugging Face revision", hf_url()'s texts. Pure.
Result<std::string> hf_file_url(const HfHub& hub, std::string_view repo, std::string_view revision,
                                std::string_view file);

// A GET of `url` bounded by `timeout` as a whole (none: only the client's connect time-out):
// https only for it and for every redirect, unless the root itself is plain http on this machine
// (a test's Hub), trusting the Hub's extra certificate file when it has one.
HttpRequest hf_get_request(const HfHub& hub, std::string url,
                           std::optional<std::chrono::milliseconds> timeout);

}  // namespace vellumo::catalog
