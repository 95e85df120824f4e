// The test engine as the engine host meets it: a copy named as the engine program, found by
// the lookup, started with a llama-server command line and its log on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/process/engine_failure_line.h"
#include "engine/process/engine_file_names.h"
#include "engine/process/engine_log_path.h"
#include "engine/process/engine_log_tail.h"
#include "engine/process/llama_server_exe.h"
#include "platform/process/process.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::ScopedEnv;

class EngineProgramTest : public vellumo::testing::TempAppDataTest {
 protected:
  // A copy of the test engine named as the engine program inside `folder`.
  static fs::path install_engine(const fs::path& folder) {
    fs::create_directories(folder);
    // The lookup goes by file name, so the copy has to carry the name this system uses for the
    // engine.
    const fs::path program = folder / engine_file_names().server;
    fs::copy_file(VELLUMO_FAKE_ENGINE, program, fs::copy_options::overwrite_existing);
    return program;
  }

  // Runs `program` as the host does (standard error into the engine log) and answers its exit
  // code.
  int launch(const fs::path& program, std::vector<std::string> args,
             std::map<std::string, std::optional<std::string>> env) {
    const auto log = engine_log_path();
    EXPECT_TRUE(log) << log.error();
    platform::ProcessSpec spec{.program = program,
                               .args = std::move(args),
                               .env = std::move(env),
                               .stderr_mode = platform::StreamMode::file,
                               .stderr_file = *log};
    auto child = platform::spawn_process(spec);
    EXPECT_TRUE(child) << child.error();
    // Waiting first means the child has finished writing before a test reads the log.
    const auto status = (*child)->wait();
    EXPECT_TRUE(status) << status.error();
    // A failed wait gives -1, which cannot be mistaken for the exit code 1 the tests expect.
    return status ? status->code : -1;
  }

  std::string log_tail() {
    auto tail = read_engine_log_tail(engine_log_path().value(), 120);
    EXPECT_TRUE(tail) << tail.error();
    return tail.value_or("");
  }

  // The environment variable comes before the runtime folder in the lookup, so a value set on the
  // developer's machine would hide the copy under test.
  const ScopedEnv no_configured_engine_{"VELLUMO_LLAMA_SERVER", nullptr};
  // With an empty PATH, an engine installed on the machine cannot be found by the last step of the
  // lookup.
  const ScopedEnv empty_path_{"PATH", ""};
};

TEST_F(EngineProgramTest, CopyInTheRuntimeFolderIsFoundAndRecordsItsLaunch) {
  const fs::path program = install_engine(local_app_data() / "Vellumo" / "runtime" / "bin");
  ASSERT_EQ(resolve_llama_server_exe(""), program);
  const fs::path record = root() / "launch.json";
  const std::vector<std::string> args{"-m",     "/models/tiny.gguf",
                                      "--host", "127.0.0.1",
                                      "--port", "11440",
                                      "-c",     "4096",
                                      "-np",    "1",
                                      "-fa",    "on"};

  // The first variable names the file in which the engine records its launch, and the second gives
  // the text it fails with. The third is an ordinary setting whose arrival in the child is checked
  // below.
  const int code = launch(program, args,
                          {{"FAKE_LLAMA_SERVER_LAUNCH_RECORD", record.string()},
                           {"FAKE_LLAMA_SERVER_FAIL_WITH", "CUDA error: out of memory"},
                           {"CUDA_VISIBLE_DEVICES", "GPU-1"}});

  EXPECT_EQ(code, 1);
  // The failure text has gone through the child's standard error, the log file and the tail reader
  // before it is classified, so this covers them together.
  EXPECT_EQ(classify_engine_failure_line(log_tail()), "CUDA error: out of memory");
  const auto launched = nlohmann::json::parse(vellumo::testing::read_text(record).value());
  // The recorded list starts with the program itself, followed by the arguments in the order they
  // were given.
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(launched["argv"], argv);
  EXPECT_EQ(launched["env"]["CUDA_VISIBLE_DEVICES"], "GPU-1");
}

TEST_F(EngineProgramTest, ConfiguredCopyRefusesAFlagTheRealServerRefuses) {
  // This folder is outside the runtime folder and not on PATH, so the copy can be found only
  // through the variable set next.
  const fs::path program = install_engine(root() / "built");
  const ScopedEnv configured("VELLUMO_LLAMA_SERVER", program.c_str());
  ASSERT_EQ(resolve_llama_server_exe(""), program);

  EXPECT_EQ(launch(program, {"-m", "/models/tiny.gguf", "--flash-attention", "on"}, {}), 1);
  // Compares the whole tail, so the refusal must be the one thing the engine wrote.
  EXPECT_EQ(log_tail(), "error: invalid argument: --flash-attention");
}

}  // namespace
}  // namespace vellumo::engine
