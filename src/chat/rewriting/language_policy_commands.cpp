/*
 * Serves the language policy held in RuntimeState. set_language_policy decodes its argument before
 * it asks for the lock, so a refused argument touches neither file nor memory, and saves and
 * assigns inside one write callback.
 */
#include "chat/rewriting/language_policy_commands.h"

#include "chat/rewriting/language_policy_file.h"

namespace vellumo::chat {

core::CommandAnswer get_language_policy(core::RuntimeState& state, const nlohmann::json&) {
  auto policy = state.language_policy.get();
  if (!policy) {
    return fail(policy.error());
  }
  return language_policy_to_json(*policy);
}

core::CommandAnswer set_language_policy(core::RuntimeState& state, const nlohmann::json& args) {
  auto wanted =
      core::command_argument(args, "set_language_policy", "policy", decode_language_policy);
  if (!wanted) {
    return fail(wanted.error());
  }
  auto stored = state.language_policy.write([&](LanguagePolicy& policy) -> Result<void> {
    const auto path = language_policy_path();
    if (!path) {
      return fail("Language settings directory unavailable");
    }
    if (auto saved = save_language_policy(*path, *wanted); !saved) {
      return saved;
    }
    policy = *wanted;
    return {};
  });
  // Two results are nested: the outer one is that of the locked access, the inner one what the
  // callback returned.
  if (!stored) {
    return fail(stored.error());
  }
  if (!*stored) {
    return fail(stored->error());
  }
  return language_policy_to_json(*wanted);
}

}  // namespace vellumo::chat
