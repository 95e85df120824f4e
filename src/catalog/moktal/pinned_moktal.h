#pragma once
// The pinned Moktal shadow candidate: the one model artifact and the one runtime archive it was
// qualified with, as the program carries them.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumo::catalog {

// The SHA-256 digests (64 hex digits) of the pinned artifact and runtime archive. The maker sets
// them to the digests of the artifacts in use; until then no marker file vouches for the archive.
struct MoktalDigests {
  std::string_view artifact;
  std::string_view runtime_archive;
};

inline constexpr MoktalDigests kPinnedMoktalDigests{
    .artifact = "0000000000000000000000000000000000000000000000000000000000000000",
    .runtime_archive = "0000000000000000000000000000000000000000000000000000000000000000",
};

// The candidate model: the id the engine serves it under, and its converted file.
inline constexpr std::string_view kMoktalCandidateModelId =
    "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1";
inline constexpr std::string_view kMoktalCandidateModelFile =
    "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1-moktal-v3.moktal";

inline constexpr std::string_view kMoktalRuntimeArchiveFile =
    "moktal-windows-x64-cuda12.9-sm60-61-70-75-80-86-89-f65701483eda.7z.001";
inline constexpr std::uint64_t kMoktalRuntimeArchiveBytes = 1'035'032'607;
inline constexpr std::string_view kMoktalArchiveMarkerFile = "archive-verified.txt";
inline constexpr std::string_view kMoktalQualification = "not_qualified";

// Where the artifacts and the runtime archive are looked for when nothing else is set.
inline constexpr std::string_view kDefaultMoktalModelsDir =
    "M:\\models\\Inkling2-Abliterated-Convert";
inline constexpr std::string_view kDefaultMoktalRuntimeDir =
    "M:\\models\\moktal-all-2026-12-15.1-sm60";

// The embedded manifest as JSON text, with the digests of `digests`. Of it the program reads only
// candidate.artifacts[*].file and .bytes; the rest describes the qualification.
std::string pinned_moktal_manifest_text(const MoktalDigests& digests = kPinnedMoktalDigests);

}  // namespace vellumo::catalog
