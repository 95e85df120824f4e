#pragma once
// FakeNvidiaSmi: the stand-in nvidia-smi (tests/fakes/fake_nvidia_smi) put first on PATH for
// one test, with a scenario folder of its own.
//
//   vellumo::testing::FakeNvidiaSmi smi;
//   smi.script("sensors", {.output = "GPU-1, Tesla P100-PCIE-16GB, 85, ...\n"});
//   ... code that runs nvidia-smi ...
//   EXPECT_EQ(smi.runs().at(0), (std::vector<std::string>{"-L"}));
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_app_data.h"

namespace vellumo::testing {

// One query kind's answer: "sensors", "memory", "inventory" (by the --query-gpu value), "free"
// (GPU 0's free memory alone, "-i 0 --query-gpu=memory.free") or "list" (-L).
struct SmiScript {
  std::string output;       // standard output
  int exit_code = 0;
  std::uint64_t delay_ms = 0;  // slept before answering
};

class FakeNvidiaSmi {
 public:
  // A new empty scenario folder (every kind answers nothing with exit code 0), put into this
  // process's environment: PATH begins with the stand-in's folder and FAKE_NVIDIA_SMI_SCENARIO
  // names the folder. Both are restored when the object goes.
  FakeNvidiaSmi();
  ~FakeNvidiaSmi();
  FakeNvidiaSmi(const FakeNvidiaSmi&) = delete;
  FakeNvidiaSmi& operator=(const FakeNvidiaSmi&) = delete;

  // Replaces the answer of `kind`; each file is replaced whole, so a run that starts meanwhile
  // reads either the old or the new answer.
  void script(const std::string& kind, const SmiScript& answer) const;

  // The arguments of every run so far, in order.
  std::vector<std::vector<std::string>> runs() const;

  // The process id of the last run of `kind`, none before the first.
  std::optional<int> last_pid(const std::string& kind) const;

  // The environment a child process needs to find the stand-in (PATH and the folder).
  std::map<std::string, std::optional<std::string>> child_env() const;

 private:
  std::filesystem::path folder_;
  std::string path_;  // PATH with the stand-in's folder first
  ScopedEnv scenario_env_;
  ScopedEnv path_env_;
};

}  // namespace vellumo::testing
