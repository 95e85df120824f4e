/*
 * Turns a session id into a keyed hash in stages, each of which returns its own error before the
 * next one starts. The seed file is read first, because the later HMAC states are keyed with its
 * bytes. Provider tag and scope share that seed but start from different labels.
 */
#include "agents/opencode_recall_scope.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "agents/hex32_bytes.h"
#include "agents/hmac_state.h"
#include "agents/secret_file.h"
#include "core/settings/app_paths.h"

namespace vellumo::agents {

namespace {

constexpr const char* kSeedFileName = "opencode-recall-scope.bin";
constexpr std::size_t kSeedBytes = 32;
// Both limits count the four bytes of "ses_", so 8 to 160 characters follow the prefix.
constexpr std::size_t kMinSessionIdBytes = 12;
constexpr std::size_t kMaxSessionIdBytes = 164;

bool is_session_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_session_id(std::string_view id) {
  return id.size() >= kMinSessionIdBytes && id.size() <= kMaxSessionIdBytes &&
         id.starts_with("ses_") && std::ranges::all_of(id, is_session_id_char);
}

Result<std::string> read_seed() {
  const auto path = core::app_data_file(kSeedFileName);
  if (!path) {
    return fail("Local profile directory unavailable");
  }
  // Asking for 33 bytes makes a longer file come back as 33, which the caller's size test refuses;
  // asking for 32 would let its first 32 bytes pass as a seed.
  auto seed = read_secret_file_prefix(*path, kSeedBytes + 1);
  if (!seed) {
    return fail(seed.error() == SecretFileError::cannot_open
                    ? "OpenCode recall scope not configured"
                    : "Recall seed read failed");
  }
  return std::move(*seed);
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::string> derive_opencode_recall_scope(std::string_view credential,
                                                 std::string_view session_id) {
  const auto seed = read_seed();
  if (!seed) {
    return fail(seed.error());
  }
  if (!is_session_id(session_id) || seed->size() != kSeedBytes) {
    return fail("Invalid local OpenCode recall scope");
  }
  const auto presented = parse_hex32_any_case(credential);
  HmacState expected_credential(as_bytes(*seed));
  expected_credential.feed(kOpenCodeProviderCredentialLabel);
  if (!presented || ct_eq32(expected_credential, *presented)) {
    return fail("Invalid local OpenCode recall credential");
  }
  // A new state is needed, as the first already holds the provider label.
  HmacState scope(as_bytes(*seed));
  scope.feed(kOpenCodeSessionScopeLabel);
  scope.feed(session_id);
  return to_hex(scope.finish());
}

}  // namespace vellumo::agents
