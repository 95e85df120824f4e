/*
 * Starts from the values fixed at build time and, in a build with test hooks, lets environment
 * variables override them.
 */
#include "update/update_settings.h"

#include "base/build_settings.h"
#include "platform/files/known_folders.h"


namespace vellumo::update {

namespace {

// The test's value of `name` replaces `value` when it is set and not empty.
void take_test_value(const char* name, std::string& value) {
  if (auto test_value = platform::env_value(name)) {
    value = std::move(*test_value);
  }
}

}  // namespace

UpdaterSettings updater_settings() {
  UpdaterSettings settings{.endpoint = build_settings::update_endpoint,
                           .pubkey = build_settings::update_public_key,
                           .require_signed_version = true,
                           .ca_file = std::nullopt};
  if constexpr (build_settings::test_hooks) {
    take_test_value("VELLUMO_TEST_UPDATE_ENDPOINT", settings.endpoint);
    take_test_value("VELLUMO_TEST_UPDATE_PUBKEY", settings.pubkey);
    // Assigned directly, not through take_test_value: the field starts as nullopt, so there is no
    // built-in value that an unset variable would have to preserve.
    settings.ca_file = platform::env_value("VELLUMO_TEST_UPDATE_CA_FILE");
  }
  return settings;
}

}  // namespace vellumo::update
