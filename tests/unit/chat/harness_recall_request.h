#pragma once
// A coding harness's "harness-recall" request as the suites send it: the pinned model and a
// loaded one it recalls with, its session identity and the proofs made with the enrolled test
// key (support/harness_enrollment.h).
#include <string>
#include <utility>
#include <vector>

namespace vellumo::chat::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kPinnedQwen4[] = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
// A model the managed engine may have loaded, other than the pinned one.
inline constexpr char kLoadedModel[] = "Other-Model-7B.gguf";
inline const std::string kIdentity(
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// The session proof of kIdentity for "hermes".
inline const std::string kHermesProof(
    "7c5469f1c799fd88fb492f329823d070473f7de0c82f9b855b5ad2f6a5651fc9");

// The session proof of kIdentity for "deepseek-harness" on kLoadedModel.
inline const std::string kDeepSeekProof(
    "29640dc6f40af85aa237c4f24f4976a82fdebeaa8095356d9b35145c94cb269d");

// The headers of a harness-recall request of `harness` with the session proof `proof`.
inline Headers harness_headers(const std::string& harness, const std::string& proof) {
  return {{"x-vellumo-sliding", "harness-recall"},
          {"x-vellumo-harness", harness},
          {"x-vellumo-session-id", kIdentity},
          {"x-vellumo-session-proof", proof}};
}

}  // namespace vellumo::chat::testing
