#pragma once
// The command line and process of the Moktal candidate engine (moktal-serve.exe).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace vellumo::engines {

// Contexts above this many tokens keep the engine's experts in host memory.
inline constexpr std::uint32_t kMoktalDeviceExpertsMaxContext = 65'536;

// The engine's arguments, in order: the model file, "--host" "127.0.0.1", "--port" <port>,
// "--max-context" <max_context>, "--max-concurrency" "1", "--cuda-backend" "12", "--device" "0",
// "--expert-residency" "host" (above kMoktalDeviceExpertsMaxContext) or "device",
// "--structured-output", "--vision", "--vision-residency" "overlay",
// "--default-reasoning-effort" "low", and above that context also "--expert-host-mib" "16384".
// Pure.
std::vector<std::string> moktal_arguments(const std::filesystem::path& model_file,
                                          std::uint16_t port, std::uint32_t max_context);

// The engine's process: `program` with moktal_arguments(), the application's own working folder
// and environment, no input, and both output streams into `log` (one open file, written from
// its current end; the caller has created it anew). Started hidden, as every child. Pure.
platform::ProcessSpec moktal_process_spec(const std::filesystem::path& program,
                                          const std::filesystem::path& model_file,
                                          std::uint16_t port, std::uint32_t max_context,
                                          const std::filesystem::path& log);

}  // namespace vellumo::engines
