#pragma once
// An HMAC-SHA-256 computation that takes its message in pieces, and the constant-time check of
// its tag against an expected value.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/hashing.h"

namespace vellumo::agents {

// The message is kept until finish(): the inputs here are a few hundred bytes, and feeding them
// in pieces gives the same tag as feeding them at once. Holds a copy of the key. Not
// thread-safe; one state per computation.
class HmacState {
 public:
  explicit HmacState(std::span<const std::uint8_t> key);

  // Appends `bytes` to the message.
  void feed(std::string_view bytes);

  // The tag of everything fed.
  Sha256Digest finish() const;

 private:
  std::string key_;
  std::string message_;
};

// Finishes `mac` and compares its 32-byte tag with `expected`, looking at every byte pair
// whichever differs, so the time taken does not tell where a difference lies. True means a
// MISMATCH: `expected` is not 32 bytes long or differs from the tag.
bool ct_eq32(const HmacState& mac, std::span<const std::uint8_t> expected);

}  // namespace vellumo::agents
