/*
 * Checks the parts of a harness scope and feeds them, in a fixed order, to an HMAC state that the
 * caller finishes or extends.
 */
#include "agents/harness_scope.h"

#include "agents/client_harness.h"
#include "agents/hex32_bytes.h"
#include "core/model_id.h"

namespace vellumo::agents {

namespace {

bool is_valid_scope(std::span<const std::uint8_t> key, std::string_view harness,
                    std::string_view identity, std::string_view model) {
  const auto enrolled = enrollable_harness(harness);
  // The test of enrolled stands before *enrolled is read, so an unknown harness name stops here.
  return key.size() == Bytes32{}.size() && enrolled && parse_hex32(identity) &&
         core::validate_model_id(model) &&
         (model == kFixedLocalModelFileName || *enrolled == ClientHarness::deepseek_harness);
}

}  // namespace

Result<HmacState> harness_scope_identity(std::span<const std::uint8_t> key, std::string_view label,
                                         std::string_view harness, std::string_view identity,
                                         std::string_view model) {
  if (!is_valid_scope(key, harness, identity, model)) {
    return fail("Invalid local coding harness scope");
  }
  HmacState mac(key);
  // For "hermes" the message is the label, then "hermes/", the model, "/" and the identity.
  // Changing the order or a separator changes the tag, and existing proofs stop matching.
  for (std::string_view piece :
       {label, harness, std::string_view("/"), model, std::string_view("/"), identity}) {
    mac.feed(piece);
  }
  return mac;
}

}  // namespace vellumo::agents
