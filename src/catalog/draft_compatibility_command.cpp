/*
 * Answers the command in stages: read both path arguments, check both files as models, compare
 * their tokenizers, turn the verdict into JSON. The first stage that fails ends the command with
 * its error text.
 */
#include "catalog/draft_compatibility_command.h"

#include <string>

#include "base/json_strict.h"
#include "catalog/draft_compatibility.h"
#include "core/settings/path_text.h"
#include "engine/model_files/gguf_model_check.h"

namespace vellumo::catalog {

namespace {
constexpr const char* kCommand = "check_draft_compatibility";
}  // namespace

core::CommandAnswer check_draft_compatibility(const nlohmann::json& args) {
  const auto target = core::command_argument(args, kCommand, "modelPath", json_as<std::string>);
  if (!target) {
    return fail(target.error());
  }
  const auto draft = core::command_argument(args, kCommand, "draftModelPath", json_as<std::string>);
  if (!draft) {
    return fail(draft.error());
  }
  // The list holds pointers, so the paths are not copied. With two bad files the target's error is
  // the one reported.
  for (const std::string* path : {&*target, &*draft}) {
    if (auto model = engine::validate_gguf_model(core::path_from_utf8(*path)); !model) {
      return fail(model.error());
    }
  }
  const auto verdict = compare_draft_with_target(*target, *draft);
  if (!verdict) {
    return fail(verdict.error());
  }
  return draft_compatibility_json(*verdict);
}

}  // namespace vellumo::catalog
