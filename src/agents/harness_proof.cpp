/*
 * Checks the HMAC tags a coding harness sends for its request and for its declared output size.
 * Both checks load the enrollment key first, rebuild the tag through harness_scope_identity under
 * a label of their own, and compare. The request check then answers with a second tag, made under
 * the archive label.
 */
#include "agents/harness_proof.h"

#include <charconv>
#include <optional>

#include "agents/client_harness.h"
#include "agents/harness_key.h"
#include "agents/harness_scope.h"
#include "agents/hex32_bytes.h"

namespace vellumo::agents {

namespace {

constexpr std::uint32_t kMaxOutputIntent = 16384;

// The number `text` writes when it is its canonical decimal form and lies in 1..16384.
std::optional<std::uint32_t> parse_output_intent(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Writing the number back catches spellings that from_chars accepts: "007" reads as 7, which
  // writes as "7" and is refused. The end test refuses "12a", where reading stops at the "a".
  if (error != std::errc() || end != text.data() + text.size() || std::to_string(value) != text ||
      value < 1 || value > kMaxOutputIntent) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<std::string> verify_harness_proof(std::string_view harness, std::string_view identity,
                                         std::string_view model, std::string_view proof) {
  const auto key = load_harness_key(harness, identity);
  if (!key) {
    return fail(key.error());
  }
  const auto expected = parse_hex32(proof);
  if (!expected) {
    return fail("Invalid coding harness proof");
  }
  const auto request_mac =
      harness_scope_identity(*key, kRequestProofLabel, harness, identity, model);
  if (!request_mac) {
    return fail(request_mac.error());
  }
  // ct_eq32 answers true for a mismatch, so this branch is the refusal.
  if (ct_eq32(*request_mac, *expected)) {
    return fail("Invalid coding harness proof");
  }
  // Reached after the proof has matched, so a wrong proof yields no archive scope.
  const auto archive_mac =
      harness_scope_identity(*key, kArchiveScopeLabel, harness, identity, model);
  if (!archive_mac) {
    return fail(archive_mac.error());
  }
  return to_hex(archive_mac->finish());
}

Result<std::uint32_t> verify_output_intent_proof(std::string_view harness,
                                                 std::string_view identity, std::string_view model,
                                                 std::string_view intent, std::string_view proof) {
  const auto key = load_harness_key(harness, identity);
  if (!key) {
    return fail(key.error());
  }
  // Comes after the key is loaded, so a harness without a key file gets the key error instead of
  // this one.
  if (enrollable_harness(harness) != ClientHarness::deepseek_harness) {
    return fail("Output intent not supported for this harness");
  }
  const auto value = parse_output_intent(intent);
  if (!value) {
    return fail("Invalid harness output intent");
  }
  const auto expected = parse_hex32(proof);
  if (!expected) {
    return fail("Invalid harness output proof");
  }
  auto mac = harness_scope_identity(*key, kOutputIntentProofLabel, harness, identity, model);
  if (!mac) {
    return fail(mac.error());
  }
  // Binds the number to the proof: a tag made for 4096 does not match an intent of 8192.
  mac->feed("/");
  mac->feed(intent);
  if (ct_eq32(*mac, *expected)) {
    return fail("Invalid harness output proof");
  }
  return *value;
}

}  // namespace vellumo::agents
