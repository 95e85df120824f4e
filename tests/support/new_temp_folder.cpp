/*
 * Two random numbers in the name keep parallel runs apart; create_directories accepts an existing
 * folder, so a clash would not throw.
 */
#include "support/new_temp_folder.h"

#include <random>
#include <string>

namespace vellumo::testing {

std::filesystem::path new_temp_folder(std::string_view prefix) {
  std::random_device random;
  const std::string name =
      std::string(prefix) + "-" + std::to_string(random()) + "-" + std::to_string(random());
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace vellumo::testing
