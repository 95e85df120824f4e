#pragma once
// The quick picker's commands through the command table, with no search root but those a test
// makes, and sparse GGUF files of any size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/settings/path_text.h"
#include "engine/plan/plan_units.h"
#include "support/file_text.h"
#include "unit/engine/command_fixture.h"

namespace vellumo::engine {

namespace fs = std::filesystem;

// A GGUF file of `size` bytes: the magic, then a hole.
inline void make_gguf(const fs::path& path, std::uint64_t size) {
  vellumo::testing::write_text(path, "GGUF");
  fs::resize_file(path, size);
}

// The window's record of a model file of `size` bytes.
inline nlohmann::ordered_json record(const fs::path& path, std::uint64_t size) {
  return {{"path", core::path_to_utf8_lossy(path)},
          {"name", core::path_to_utf8_lossy(path.filename())},
          {"sizeBytes", size}};
}

inline nlohmann::ordered_json records(
    const std::vector<std::pair<fs::path, std::uint64_t>>& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [path, size] : files) list.push_back(record(path, size));
  return list;
}

// No search root but those a test makes: the three variables unset, USERPROFILE and
// LOCALAPPDATA temporary and empty.
class FastModelCommandsTest : public CommandFixture {
 protected:
  nlohmann::ordered_json discover() {
    auto answer = invoke("discover_fast_models", nlohmann::json::object());
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : nlohmann::ordered_json();
  }

  // A root named by VELLUMO_MODELS_DIR.
  fs::path models_dir() const { return root() / "models-dir"; }
  void use_models_dir() {
    models_dir_.emplace("VELLUMO_MODELS_DIR", models_dir().string().c_str());
  }

  std::optional<ModelFileInfo> selected() const { return state_.selected_model.get().value(); }

 private:
  vellumo::testing::ScopedEnv no_models_dir_{"VELLUMO_MODELS_DIR", nullptr};
  vellumo::testing::ScopedEnv no_hf_home_{"HF_HOME", nullptr};
  vellumo::testing::ScopedEnv no_hub_cache_{"HUGGINGFACE_HUB_CACHE", nullptr};
  std::optional<vellumo::testing::ScopedEnv> models_dir_;
};

}  // namespace vellumo::engine
