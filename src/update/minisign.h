#pragma once
// minisign's key and signature files, and the check of a signature with libcrypto (Ed25519,
// BLAKE2b-512), as the `minisign` tool writes and verifies them.
//
// A public key file is two lines: "untrusted comment: <text>" and the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key. A signature file is four lines: "untrusted
// comment: <text>", the base64 of the algorithm ("ED": the signed message is the BLAKE2b-512
// hash of the file; "Ed", the legacy form: the file itself), the key id and the 64-byte
// signature, then "trusted comment: <text>" and the base64 of the global signature over the
// signature and the trusted comment's text.
#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::update {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  MinisignKeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The key in `encoded`, the base64 of a public key file (lines end in LF or CR LF). Error:
// "The updater public key is not a minisign public key: <why>".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded);

// The signature in `encoded`, the base64 of a signature file. Error: "The update signature is
// not a minisign signature: <why>".
Result<MinisignSignature> parse_minisign_signature(std::string_view encoded);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, the last byte first.
std::string key_id_text(const MinisignKeyId& key_id);

// Success when `signature` was made by `key` over `file` and its trusted comment is the
// signer's. Errors, checked in this order: "The update was signed with the key <id>, not with
// the updater's key <id>"; "The update signature's trusted comment was not signed by the
// updater's key"; "The update installer does not match its signature". Pure; any thread (it
// hashes the whole file).
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view file);

}  // namespace vellumo::update
