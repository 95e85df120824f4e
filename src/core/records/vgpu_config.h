#pragma once
// The virtual-GPU settings and the throughput samples stored beside them in virtual-gpu.json.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo::gpu {

// Where models run and how hot the GPU may get. One lives in RuntimeState behind its own
// read-write lock ("Virtual GPU settings lock failed"). JSON keys in this order; a key missing
// from JSON takes its default.
struct VgpuConfig {
  std::string mode = "single";            // "single", "hybrid", "auto", "cpu-ram", "gtx-ram"
  bool thermal_protection = false;        // "thermalProtection"
  bool p100_cooling_verified = false;     // "p100CoolingVerified"
  std::uint32_t warning_c = 75;           // "warningC", °C
  std::uint32_t critical_c = 80;          // "criticalC", °C
  std::uint32_t recovery_c = 70;          // "recoveryC", °C
  std::uint32_t idle_unload_minutes = 0;  // "idleUnloadMinutes"; 0 = never
  bool cpu_fallback_on_critical = false;  // "cpuFallbackOnCritical"

  bool operator==(const VgpuConfig&) const = default;
};

// One measured chat response. JSON keys in this order: "model", "context", "profile",
// "promptTps", "generationTps", "ttftMs", "timestampMs".
struct BenchmarkSample {
  std::string model;                     // loaded model file path, as text
  std::uint32_t context = 0;             // context size of the loaded model, tokens
  std::string profile;                   // "single", "hybrid", "cpu-ram" or "gtx-ram"
  double prompt_tps = 0.0;               // "promptTps", tokens per second
  double generation_tps = 0.0;           // "generationTps", tokens per second
  std::optional<std::uint64_t> ttft_ms;  // "ttftMs"; none when not measured
  std::uint64_t timestamp_ms = 0;        // "timestampMs", Unix ms of the producing log entry

  bool operator==(const BenchmarkSample&) const = default;
};

}  // namespace vellumo::gpu
