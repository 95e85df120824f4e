/*
 * Supplies the Windows names: ".exe" is appended to whatever stem is given, without checking for
 * one.
 */
#include "catalog/host_conventions.h"

namespace vellumo::catalog {

std::string executable_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::optional<std::filesystem::path> default_models_folder() {
  return std::filesystem::path(L"M:\\models");
}

}  // namespace vellumo::catalog
