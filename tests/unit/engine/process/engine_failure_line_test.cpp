// The line of the engine log that names a launch failure.
#include "engine/process/engine_failure_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::engine {
namespace {

// Gives short engine logs to classify_engine_failure_line and compares the answer with the one
// line that should be picked, or with no value when nothing names a failure. The rows become
// separate tests of a parameterized suite, named after their first field.
struct FailureCase {
  const char* name;
  std::string log;
  std::optional<std::string> cause;
};

// GoogleTest finds this by its name and uses it to show a parameter, so a failure prints the row's
// name instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The position in the log decides, not the kind of failure: with two matching lines the earlier
// one is returned. Matching heeds case for CUDA, so "cuda error 2" gives nothing. The line comes
// back whole, outer spaces included, without its line ending.
const FailureCase kFailureCases[] = {
    {"EmptyLog", "", std::nullopt},
    {"NoPattern", "main: loading model\nsrv  load_model: ok\n", std::nullopt},
    {"LowerCaseCudaDoesNotCount", "ggml: cuda error 2\n", std::nullopt},
    {"CudaOutOfMemory", "start\nCUDA error: out of memory\nexit\n", "CUDA error: out of memory"},
    {"EarliestLineWins",
     "llama_model_load: error loading model: x\nggml_cuda: failed to open GGUF file\n",
     "llama_model_load: error loading model: x"},
    {"CarriageReturnRemoved", "a\r\nfailed to allocate buffer\r\nb\r\n",
     "failed to allocate buffer"},
    {"LastLineWithoutLineFeed", "ok\nstd::bad_alloc", "std::bad_alloc"},
    {"WholeLineKept", "  srv: Failed to allocate 12 MiB  ", "  srv: Failed to allocate 12 MiB  "},
    {"FailedToOpenGguf", "gguf_init: failed to open GGUF file 'x'",
     "gguf_init: failed to open GGUF file 'x'"},
    {"UnknownArgument", "error: unknown argument: --foo", "error: unknown argument: --foo"},
    {"UnrecognizedArgument", "unrecognized argument --x", "unrecognized argument --x"},
    {"ModelLoadingFailed", "srv main: model loading failed, exiting",
     "srv main: model loading failed, exiting"},
    {"OutOfMemoryAlone", "alloc: out of memory", "alloc: out of memory"},
};

class EngineFailureLineTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EngineFailureLineTest, PicksTheFirstLineNamingAFailure) {
  EXPECT_EQ(classify_engine_failure_line(GetParam().log), GetParam().cause);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so a new row's name must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, EngineFailureLineTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::engine
