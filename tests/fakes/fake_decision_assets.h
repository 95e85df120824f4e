#pragma once
// The decision assets of one test: folders made under a root (a checkout with an empty ".git",
// a model folder holding MODEL_MANIFEST.json = {}, an empty script with decision-preflight.py
// beside it) and fake_decision_provider as the "python" asset, named in the
// VELLUMO_DECISION_PYTHON, _SCRIPT, _SOURCE and _MODEL variables for the object's life, with
// the provider's scenario and record files (FAKE_DECISION_SCENARIO, FAKE_DECISION_RECORD).
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_app_data.h"

namespace vellumo::testing {

// The fake provider program.
inline constexpr const char* kFakeDecisionProvider = VELLUMO_FAKE_DECISION_PROVIDER;

class FakeDecisionAssets {
 public:
  // Makes the folders under `root` and sets the variables; the scenario starts empty (every
  // default of the provider).
  explicit FakeDecisionAssets(const std::filesystem::path& root);

  // Replaces the scenario; a running provider reads it at its next request.
  void set_scenario(const nlohmann::json& scenario) const;

  // The record file's lines: the start lines ({"argv", "key", "pid"}) and request lines.
  std::vector<nlohmann::json> records() const;
  // The start lines alone, one per launch.
  std::vector<nlohmann::json> launches() const;

  const std::filesystem::path& script() const { return script_; }
  const std::filesystem::path& source() const { return source_; }
  const std::filesystem::path& model() const { return model_; }

 private:
  std::filesystem::path script_, source_, model_, scenario_, record_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace vellumo::testing
