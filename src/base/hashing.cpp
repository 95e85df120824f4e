/*
 * Wraps libcrypto's digest, MAC and random calls behind functions that return plain values.
 * sha256() and siphash13() build a stream, feed it once and finish it, so one-shot and piecewise
 * hashing share one path; HMAC uses libcrypto's single call. A stream's constructor prepares the
 * libcrypto context it owns, update() feeds it and finish() closes it. Hashing failures abort in
 * require(), while randomness failures travel back as a Result.
 */
#include "base/hashing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "base/log.h"

namespace vellumo {

namespace {

// A fixed algorithm failing in libcrypto leaves nothing sensible to answer (see hashing.h).
void require(int ok, const char* what) {
  // Some libcrypto calls report failure with a negative number, so only exactly 1 passes. Callers
  // testing a pointer or a condition turn it into 1 or 0 first.
  if (ok != 1) {
    log_error("libcrypto failed: {}", what);
    std::abort();
  }
}

const unsigned char* data_of(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// The SipHash implementation, fetched once for the process (libcrypto's fetched objects are
// safe to share between threads).
EVP_MAC* siphash_mac() {
  // A function-local static is initialised once even when several threads arrive together. The
  // pointer is kept for the life of the process, so the contexts made from it need not manage its
  // lifetime.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  require(mac != nullptr ? 1 : 0, "EVP_MAC_fetch SIPHASH");
  return mac;
}

}  // namespace

struct Sha256Stream::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  require(context_->digest != nullptr ? 1 : 0, "EVP_MD_CTX_new");
  require(EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
// A move leaves the source's context_ null, so a moved-from stream may only be destroyed or
// assigned to.
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
  require(EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // Finalising ends the computation, hence the rule of one call, last. SHA-256 writes exactly the
  // 32 bytes that `digest` holds, so `length` is not looked at.
  require(EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length), "EVP_DigestFinal_ex");
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Stream stream;
  stream.update(bytes);
  return stream.finish();
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256Digest hmac_sha256(std::string_view key, std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // An empty key may come with a null pointer, which libcrypto would read as "no key given".
  const void* key_data = key.empty() ? "" : key.data();
  const unsigned char* result = HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()),
                                     data_of(bytes), bytes.size(), digest.data(), &length);
  require(result != nullptr && length == digest.size() ? 1 : 0, "HMAC SHA-256");
  return digest;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view bytes) {
  return to_hex(hmac_sha256(key, bytes));
}

struct SipHash13Stream::Context {
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> mac{EVP_MAC_CTX_new(siphash_mac())};
};

SipHash13Stream::SipHash13Stream(const SipHashKey& key) : context_(std::make_unique<Context>()) {
  require(context_->mac != nullptr ? 1 : 0, "EVP_MAC_CTX_new");
  // The params hold pointers to these three locals, which must therefore live until EVP_MAC_init
  // has read them. A parameter left out would fall back to libcrypto's default and could change
  // every hash value.
  unsigned int compression_rounds = 1;
  unsigned int finalization_rounds = 3;
  std::size_t output_size = sizeof(std::uint64_t);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &output_size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
      OSSL_PARAM_construct_end(),
  };
  require(EVP_MAC_init(context_->mac.get(), key.data(), key.size(), params),
          "EVP_MAC_init SIPHASH");
}

SipHash13Stream::~SipHash13Stream() = default;
SipHash13Stream::SipHash13Stream(SipHash13Stream&&) noexcept = default;
SipHash13Stream& SipHash13Stream::operator=(SipHash13Stream&&) noexcept = default;

void SipHash13Stream::update(std::string_view bytes) {
  require(EVP_MAC_update(context_->mac.get(), data_of(bytes), bytes.size()),
          "EVP_MAC_update SIPHASH");
}

std::uint64_t SipHash13Stream::finish() {
  std::array<unsigned char, sizeof(std::uint64_t)> out{};
  std::size_t written = 0;
  require(EVP_MAC_final(context_->mac.get(), out.data(), &written, out.size()),
          "EVP_MAC_final SIPHASH");
  require(written == out.size() ? 1 : 0, "SIPHASH output size");
  std::uint64_t value = 0;
  // Goes from the last byte down, so out[0] ends up lowest on any machine: bytes 01 02 followed by
  // six zeros give 0x0201. The `i-- > 0` test lets the unsigned index reach 0 without wrapping in
  // the body.
  for (std::size_t i = out.size(); i-- > 0;) {
    value = (value << 8) | out[i];
  }
  return value;
}

std::uint64_t siphash13(const SipHashKey& key, std::string_view bytes) {
  SipHash13Stream stream(key);
  stream.update(bytes);
  return stream.finish();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The size test comes first, so CRYPTO_memcmp never reads past the end of the shorter text.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length, so a larger span is filled in pieces of at most INT_MAX bytes.
  // An empty span succeeds at once. On failure, earlier pieces stay written.
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
      return fail(std::string("Cannot generate random bytes: ") + reason);
    }
    out = out.subspan(chunk);
  }
  return {};
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High half first: 0x3c gives '3' (0x3c >> 4) and then 'c' (0x3c & 0x0f is 12).
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

Result<std::string> random_secret_hex() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto made = random_bytes(bytes); !made) {
    return fail(std::move(made.error()));
  }
  return to_hex(bytes);
}

}  // namespace vellumo
