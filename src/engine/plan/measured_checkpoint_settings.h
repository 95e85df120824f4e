#pragma once
// The measured checkpoint the adaptive-prefill profiles were benchmarked on: the model file's
// exact byte length and the eight engine files of the measured llama.cpp build with their
// SHA-256 digests. Installation settings, read from measured-checkpoint.json in the local data
// folder at every call; the built-in values stand when the file is absent or damaged.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumo::engine {

// The engine folder's files, in the order they are checked.
inline constexpr std::array<std::string_view, 8> kPrefillEngineFiles = {
    "llama-server.exe", "llama-server-impl.dll", "llama.dll", "ggml-cuda.dll",
    "ggml-cpu.dll",     "ggml-base.dll",         "ggml.dll",  "llama-common.dll"};

// The built-in checkpoint length: the Talvo-v2 Q4_K_M file.
inline constexpr std::uint64_t kMeasuredCheckpointBytes = 21'163'544'736;

struct MeasuredCheckpointSettings {
  std::uint64_t checkpoint_bytes = kMeasuredCheckpointBytes;  // "checkpointBytes"
  // "engineDigests": 64 lower-case hex digits per entry of kPrefillEngineFiles, same order.
  // Empty entries (the built-in value) match no file, so no build is admitted until pinned.
  std::array<std::string, 8> engine_digests;
};

// measured-checkpoint.json read strictly: an object whose "checkpointBytes" is an unsigned
// 64-bit integer and whose optional "engineDigests" is an array of exactly eight strings.
// A missing or damaged file, or a field of the wrong type, gives the built-in value of that
// field. Reads a file; blocking.
MeasuredCheckpointSettings load_measured_checkpoint_settings();

}  // namespace vellumo::engine
