/*
 * Turns base64 text into minisign public keys and signatures, and checks an installer's bytes
 * against them with libcrypto. Both parsers take the same path: the outer base64 is undone, the
 * text is cut into lines, and the payload lines are decoded a second time and copied into fixed
 * arrays. The inner readers give just the reason for a failure, and the exported parsers put the
 * sentence in front of it. Verification works on the parsed structs alone, and no state is kept
 * between calls.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vellumo::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// decode_line demands these sizes exactly, 42 bytes here and 74 below, so the fixed offsets 2 and
// 10 used by the readers stay in range.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;        // algorithm, key id, key
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, signature

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Padded base64 with the standard alphabet, nothing else (no white space); none otherwise.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Text made of '=' alone has no letter to find: npos + 1 wraps to 0, the padding is then at
  // least 4, and the next test refuses it.
  const std::size_t letters = text.find_last_not_of('=') + 1;
  const std::size_t padding = text.size() - letters;
  // The alphabet is checked here because EVP_DecodeBlock trims surrounding white space instead of
  // refusing it. An '=' in the middle is refused as a wrong letter.
  if (padding > 2 ||
      !std::all_of(text.begin(), text.begin() + static_cast<long>(letters), is_base64_letter)) {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for every four letters, padding included, so the padding
  // comes off here: a signature line of 100 letters ending in one '=' gives 75 - 1 = 74 bytes.
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

// The lines of a file, each without its LF or CR LF; a last line feed ends the last line.
std::vector<std::string_view> file_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. An extra blank line at the end of a file
  // adds an empty line, so the readers' exact line counts refuse it.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // npos + 1 is 0, so without this exit a last line lacking its line feed would be added for
    // ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes without a check: `from` must hold at least that many, which the size test in
// decode_line ensures for the readers.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<unsigned char, N>& to) {
  std::copy_n(from.begin(), N, to.begin());
}

// The algorithm, key id and key or signature of a base64 key or signature line of `size` bytes.
Result<std::string> decode_line(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = decode_base64(line);
  if (!bytes) return fail(fmt::format("its {} line is not base64", what));
  if (bytes->size() != size) {
    return fail(fmt::format("its {} line holds {} bytes, not {}", what, bytes->size(), size));
  }
  return std::move(*bytes);
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Ed25519 is one-shot in libcrypto: no digest is named at the start and the whole message goes
// into a single call. A null key or context ends the chain before it is used, and the results are
// compared with 1 because a failure may also be negative.
bool ed25519_verify(const MinisignPublicKey& key, const std::array<unsigned char, 64>& signature,
                    std::string_view message) {
  PublicKey pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      EVP_PKEY_free);
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return pkey && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Answers the 64 raw digest bytes, not hexadecimal text, because those bytes are the message that
// a prehashed signature covers.
std::optional<std::string> blake2b_512(std::string_view file) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(file.data(), file.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_blake2b512(), nullptr) != 1) {
    return std::nullopt;
  }
  digest.resize(size);
  return digest;
}

Result<MinisignPublicKey> read_public_key(std::string_view encoded) {
  const auto file = decode_base64(encoded);
  if (!file) return fail("it is not base64");
  const auto lines = file_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("it is not a comment line and a key line");
  }
  auto bytes = decode_line(lines[1], kKeyBytes, "key");
  if (!bytes) return fail(std::move(bytes.error()));
  if (!bytes->starts_with("Ed")) return fail("its algorithm is not Ed25519");
  MinisignPublicKey key;
  // Bytes 0 and 1 are the algorithm, 2 to 9 the key id and 10 to 41 the key.
  copy_bytes(std::string_view(*bytes).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*bytes).substr(10), key.key);
  return key;
}

Result<MinisignSignature> read_signature(std::string_view encoded) {
  const auto file = decode_base64(encoded);
  if (!file) return fail("it is not base64");
  const auto lines = file_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("it is not two comment lines, each with its signature line");
  }
  auto bytes = decode_line(lines[1], kSignatureBytes, "signature");
  if (!bytes) return fail(std::move(bytes.error()));
  // This line carries neither algorithm nor key id, just the 64 signature bytes.
  auto global = decode_line(lines[3], 64, "global signature");
  if (!global) return fail(std::move(global.error()));
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return fail("its algorithm is not Ed25519");
  MinisignSignature signature{
      .prehashed = algorithm == "ED",
      .trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()))};
  copy_bytes(std::string_view(*bytes).substr(2, 8), signature.key_id);
  copy_bytes(std::string_view(*bytes).substr(10), signature.signature);
  copy_bytes(*global, signature.global_signature);
  return signature;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded) {
  auto key = read_public_key(encoded);
  if (!key) return fail("The updater public key is not a minisign public key: " + key.error());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view encoded) {
  auto signature = read_signature(encoded);
  if (!signature) {
    return fail("The update signature is not a minisign signature: " + signature.error());
  }
  return signature;
}

std::string key_id_text(const MinisignKeyId& key_id) {
  std::string text;
  // The bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += fmt::format("{:02X}", *byte);
  }
  return text;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view file) {
  // The id is no proof of origin, since neither signed message contains it; the two checks below
  // decide. Testing it first lets an update signed with another key be reported with both ids.
  if (signature.key_id != key.key_id) {
    return fail(fmt::format("The update was signed with the key {}, not with the updater's key {}",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  // The signature bytes come first, then the comment's text without its prefix. This ties the
  // comment to this one signature, so it cannot be carried over to another.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature, global_message)) {
    return fail("The update signature's trusted comment was not signed by the updater's key");
  }
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b_512(file);
    if (!digest) return fail("Cannot hash the update installer");
  }
  // The view points into `digest`, which therefore has to live until the call returns.
  if (!ed25519_verify(key, signature.signature, digest ? std::string_view(*digest) : file)) {
    return fail("The update installer does not match its signature");
  }
  return {};
}

}  // namespace vellumo::update
