#pragma once
// Names and places of the catalog that differ between operating systems: executable file names
// and the maker's default models folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::catalog {

// The file name of the program `stem` here: "<stem>.exe" on Windows, `stem` elsewhere.
std::string executable_file_name(std::string_view stem);

// The folder the model dialogs open in when nothing better is known: "M:\models" on Windows,
// none elsewhere. Whether it exists is the caller's question.
std::optional<std::filesystem::path> default_models_folder();

}  // namespace vellumo::catalog
