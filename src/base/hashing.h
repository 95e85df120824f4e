#pragma once
// Hashes, MACs and secure randomness on OpenSSL 3 libcrypto.
//
// Byte strings are passed as std::string_view: any bytes, not only text. The algorithms here
// are fixed and always present in libcrypto, so a libcrypto failure while hashing means a
// broken installation: it is printed to standard error and the process aborts. Only
// random_bytes() can fail in normal operation (no entropy source) and answers an error value.
// Every function is thread-safe.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo {

using Sha256Digest = std::array<std::uint8_t, 32>;
using SipHashKey = std::array<std::uint8_t, 16>;

// SHA-256 of `bytes`: the raw 32 bytes, or 64 lower-case hex digits.
Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// SHA-256 over data that arrives in pieces (a file read in blocks, a download).
// Not thread-safe; one stream per computation. Move-only.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  // Adds the next piece. REQUIRES: finish() has not been called.
  void update(std::string_view bytes);
  // The digest of everything added. REQUIRES: called once, last.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// HMAC-SHA-256 of `bytes` under `key` (any length): the raw 32 bytes, or lower-case hex.
Sha256Digest hmac_sha256(std::string_view key, std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view bytes);

// SipHash-1-3 (one compression round, three finalization rounds) of `bytes` under a 128-bit
// key, with the 64-bit output read as a little-endian number. A fast keyed hash for hash
// tables and fingerprints; not a MAC for security decisions.
std::uint64_t siphash13(const SipHashKey& key, std::string_view bytes);

// SipHash-1-3 over data that arrives in pieces: the same value as siphash13() of the pieces
// joined. Not thread-safe; one stream per computation. Move-only.
class SipHash13Stream {
 public:
  explicit SipHash13Stream(const SipHashKey& key);
  ~SipHash13Stream();
  SipHash13Stream(SipHash13Stream&&) noexcept;
  SipHash13Stream& operator=(SipHash13Stream&&) noexcept;

  // Adds the next piece. REQUIRES: finish() has not been called.
  void update(std::string_view bytes);
  // The hash of everything added. REQUIRES: called once, last.
  std::uint64_t finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Whether `a` and `b` hold the same bytes, in time that depends only on their lengths. Texts
// of different lengths are unequal (the length itself is not hidden).
bool constant_time_equal(std::string_view a, std::string_view b);

// Fills `out` from the operating system's cryptographically secure generator.
// Error: "Cannot generate random bytes: <libcrypto error>".
Result<void> random_bytes(std::span<std::uint8_t> out);

// Bytes as lower-case hex, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// A secret for one launch of a child: 32 bytes of random_bytes() as 64 lower-case hex digits.
// Error: random_bytes()'s text.
Result<std::string> random_secret_hex();

}  // namespace vellumo
