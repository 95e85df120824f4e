#pragma once
// Which packages an install of a chosen release downloads, in which order, and how they report.
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalog/runtime_release_asset.h"
#include "catalog/runtime_release_choice.h"

namespace vellumo::catalog {

struct RuntimePackageStep {
  const ReleaseAsset* asset = nullptr;  // points into the choice
  std::string_view file_name;           // the temporary archive's name
  std::string_view label;               // the package's name in progress details
  std::uint8_t start_percent = 0;
  std::uint8_t end_percent = 0;
};

// A CUDA choice: the engine (".vellumo-runtime-main.zip", "llama.cpp CUDA engine", 10 to 48),
// then its libraries (".vellumo-runtime-cuda.zip", "CUDA libraries", 49 to 92). Any other:
// the one package (".vellumo-runtime-main.zip", "llama.cpp runtime", 10 to 92).
// REQUIRES: `choice` outlives the steps.
std::vector<RuntimePackageStep> runtime_install_plan(const RuntimeChoice& choice);

// The three lines of "runtime-version.txt": "tag=<tag>", "package=<main package name>",
// "backend=<label>", each ended by a line feed.
std::string runtime_version_text(const RuntimeChoice& choice);

}  // namespace vellumo::catalog
