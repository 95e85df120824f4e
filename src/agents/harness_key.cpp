/*
 * Reads a harness's enrollment key from disk. The harness name and identity are checked first,
 * then the file path is built under the data folder, and key_of_file turns the bytes read, or the
 * read error, into a key or an error text.
 */
#include "agents/harness_key.h"

#include <algorithm>
#include <string>

#include "agents/client_harness.h"
#include "agents/secret_file.h"
#include "core/settings/app_paths.h"

namespace vellumo::agents {

namespace {

constexpr const char* kKeyFolder = "harness-keys";

Result<HarnessKey> key_of_file(std::expected<std::string, SecretFileError> bytes) {
  if (!bytes) {
    return fail(bytes.error() == SecretFileError::cannot_open
                    ? "Coding harness not enrolled"
                    : "Coding harness credential read failed");
  }
  HarnessKey key{};
  // Must come before the copy below, which writes through key.begin() with no bound of its own.
  if (bytes->size() != key.size()) {
    return fail("Invalid coding harness enrollment key");
  }
  std::ranges::transform(*bytes, key.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
  return key;
}

}  // namespace

Result<HarnessKey> load_harness_key(std::string_view harness, std::string_view identity) {
  const auto enrolled = enrollable_harness(harness);
  if (!enrolled || !parse_hex32(identity)) {
    return fail("Missing or invalid coding harness identity");
  }
  const auto app_data = core::app_data_dir();
  if (!app_data) {
    return fail("Local profile directory unavailable");
  }
  const auto file_name = std::string(client_harness_name(*enrolled)) + ".bin";
  // Asks for 33 bytes, one more than a key holds, so an over-long file fails the size check
  // instead of being cut to a valid length.
  return key_of_file(
      read_secret_file_prefix(*app_data / kKeyFolder / file_name, HarnessKey{}.size() + 1));
}

}  // namespace vellumo::agents
