#pragma once
// The model files the launch plan and the window know by name: the pinned Qwen4 base model, the
// measured Talvo-v2 model, the Qwen4 multi-token-prediction sidecar made for both, and the
// Nemotron Bolt 74B model benchmarked on the workstation's internal NVMe drive.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vellumo::engine {

inline constexpr std::string_view kQwen4BaseFile = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
inline constexpr std::string_view kTalvoV2File = "Talvo-v2-Q4_K_M.gguf";
inline constexpr std::string_view kQwen4MtpSidecarFile = "mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
inline constexpr std::string_view kNemotronBoltFile = "NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf";

// Whether the file name of `path` is `name`, ignoring ASCII case. Pure.
bool file_name_is(const std::filesystem::path& path, std::string_view name);

// Whether `path` and `size_bytes` are the benchmarked Nemotron Bolt 74B model: the file name
// kNemotronBoltFile (ignoring ASCII case; a name that is not valid text never matches) and a
// size from 19 GiB to 22 GiB, both included. Pure.
bool is_benchmarked_nemotron(const std::filesystem::path& path, std::uint64_t size_bytes);

// Where the workstation keeps that model:
// C:\Vellumo-Benchmark\Nemotron-74B\NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf. In a build with
// the test hooks (VELLUMO_TEST_HOOKS), the environment variable VELLUMO_TEST_NEMOTRON_PATH,
// when set and not empty, names it instead; without the option it is never read. Read afresh
// on every call; any thread.
std::filesystem::path benchmarked_nemotron_path();

}  // namespace vellumo::engine
