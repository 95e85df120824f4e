// HMAC-SHA-256 fed in pieces, and the constant-time tag check. The expected tag was computed with
// Python: hmac.new(bytes(range(32)), b"label/part-one/part-two", hashlib.sha256).hexdigest()
#include "agents/hmac_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/harness_scope.h"
#include "agents/hex32_bytes.h"

namespace vellumo::agents {
namespace {

const std::string kTag = "217efc421540fd41a8c0a706de9fd19f9392e36c04f806838e4b2242f146a2fd";

// The key 0x00, 0x01, ... 0x1f, the same bytes as range(32) in the Python call that gave kTag.
Bytes32 counting_bytes() {
  Bytes32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(i);
  }
  return key;
}

// Builds a new state on each call, so one check cannot disturb the next. The empty piece must add
// nothing, and the four pieces together spell label/part-one/part-two.
HmacState fed_in_pieces() {
  HmacState mac(counting_bytes());
  for (const char* piece : {"label/", "part-one", "", "/part-two"}) {
    mac.feed(piece);
  }
  return mac;
}

TEST(HmacState, PiecesGiveTheTagOfTheWholeMessage) {
  EXPECT_EQ(to_hex(fed_in_pieces().finish()), kTag);
}

TEST(CtEq32, ReportsAMismatchForAnyDifferentByteOrLength) {
  const Bytes32 tag = parse_hex32(kTag).value();
  // The result is true for a mismatch and false for equal tags, the reverse of what the name
  // suggests. A caller that reads it the other way round would accept wrong tags.
  EXPECT_FALSE(ct_eq32(fed_in_pieces(), tag));
  for (std::size_t i = 0; i < tag.size(); ++i) {
    Bytes32 changed = tag;
    // Flips one bit in one byte per pass, so a comparison that skipped a position would fail at
    // that index.
    changed[i] ^= 0x01;
    EXPECT_TRUE(ct_eq32(fed_in_pieces(), changed)) << "byte " << i;
  }
  const std::vector<std::uint8_t> exact(tag.begin(), tag.end());
  std::vector<std::uint8_t> with_extra = exact;
  with_extra.push_back(0);
  // Lengths 31, 33 and 0 are mismatches even though the bytes present agree with the tag: neither
  // a correct prefix nor a correct tag with a byte after it passes.
  EXPECT_TRUE(ct_eq32(fed_in_pieces(), std::span(exact).first(31)));
  EXPECT_TRUE(ct_eq32(fed_in_pieces(), with_extra));
  EXPECT_TRUE(ct_eq32(fed_in_pieces(), std::span<const std::uint8_t>()));
}

TEST(HarnessScopeIdentity, KeyMustBeThirtyTwoBytes) {
  const std::string identity(64, 'a');
  const Bytes32 key = counting_bytes();
  EXPECT_TRUE(harness_scope_identity(key, kRequestProofLabel, "hermes", identity,
                                     kFixedLocalModelFileName));
  // The other arguments are those of the accepted call above, so the key length alone causes the
  // refusal.
  for (std::size_t size : {0, 31}) {
    EXPECT_EQ(harness_scope_identity(std::span(key).first(size), kRequestProofLabel, "hermes",
                                     identity, kFixedLocalModelFileName)
                  .error(),
              "Invalid local coding harness scope");
  }
}

}  // namespace
}  // namespace vellumo::agents
