#pragma once
// Whole-file helpers for tests that check what a program wrote or plant what it reads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::testing {

// The file's bytes, or none when it cannot be opened.
std::optional<std::string> read_text(const std::filesystem::path& path);

// Creates the parent folders and writes `bytes` as the whole file.
void write_text(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vellumo::testing
