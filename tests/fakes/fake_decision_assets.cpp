/*
 * Lays out a decision provider's files under a root folder and points the provider at them through
 * environment variables. Control goes out through the scenario file and evidence comes back
 * through the record file, which is read afresh on each call.
 */
#include "fake_decision_assets.h"

#include "support/file_text.h"

#include <fstream>
#include <sstream>
#include <string>

namespace vellumo::testing {

FakeDecisionAssets::FakeDecisionAssets(const std::filesystem::path& root)
    : script_(root / "provider" / "decision-pemdra-sm75.py"),
      source_(root / "checkout"),
      model_(root / "model"),
      scenario_(root / "scenario.json"),
      record_(root / "provider-record.jsonl") {
  std::filesystem::create_directories(script_.parent_path());
  std::filesystem::create_directories(source_ / ".git");
  std::filesystem::create_directories(model_);
  write_text(script_, "");
  write_text(script_.parent_path() / "decision-preflight.py", "");
  write_text(model_ / "MODEL_MANIFEST.json", "{}");
  set_scenario(nlohmann::json::object());
  // Set last, once the files they name are in place; the record file alone does not exist yet.
  for (const auto& [name, value] :
       {std::pair{"VELLUMO_DECISION_PYTHON", std::string(kFakeDecisionProvider)},
        std::pair{"VELLUMO_DECISION_SCRIPT", script_.string()},
        std::pair{"VELLUMO_DECISION_SOURCE", source_.string()},
        std::pair{"VELLUMO_DECISION_MODEL", model_.string()},
        std::pair{"FAKE_DECISION_SCENARIO", scenario_.string()},
        std::pair{"FAKE_DECISION_RECORD", record_.string()}}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
}

void FakeDecisionAssets::set_scenario(const nlohmann::json& scenario) const {
  // Written under another name and renamed, so the provider never reads half a scenario.
  const auto next = scenario_.string() + ".next";
  write_text(next, scenario.dump());
  // Both names share one folder, so the rename stays within one file system.
  std::filesystem::rename(next, scenario_);
}

// Empty while there is no record file.
std::vector<nlohmann::json> FakeDecisionAssets::records() const {
  std::vector<nlohmann::json> lines;
  std::ifstream in(record_, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns a line caught half-written, such as {"request": "GET, into
    // a discarded value, which is skipped; a later call can read it whole.
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) lines.push_back(std::move(value));
  }
  return lines;
}

std::vector<nlohmann::json> FakeDecisionAssets::launches() const {
  std::vector<nlohmann::json> starts;
  for (auto& line : records()) {
    // Only start lines carry "argv"; request lines do not.
    if (line.contains("argv")) starts.push_back(std::move(line));
  }
  return starts;
}

}  // namespace vellumo::testing
