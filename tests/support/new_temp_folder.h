#pragma once
// A fresh folder of the system's temporary folder, for a test or a test double to own.
#include <filesystem>
#include <string_view>

namespace vellumo::testing {

// Creates "<temp>/<prefix>-<random>-<random>" and answers its path; throws
// std::filesystem::filesystem_error when it cannot be made. The caller removes it.
std::filesystem::path new_temp_folder(std::string_view prefix);

}  // namespace vellumo::testing
