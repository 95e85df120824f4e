/*
 * Turns a chosen release into ordered download steps with their progress ranges, and into the text
 * that records what was installed.
 */
#include "catalog/runtime_install_plan.h"

#include <string>

namespace vellumo::catalog {

std::vector<RuntimePackageStep> runtime_install_plan(const RuntimeChoice& choice) {
  if (choice.cudart) {
    // The ranges 10 to 48 and 49 to 92 do not overlap, so the percent never falls back at the
    // second package. The second pointer aims inside the optional, so resetting that would leave
    // it dangling.
    return {{&choice.main_package, ".vellumo-runtime-main.zip", "llama.cpp CUDA engine", 10, 48},
            {&*choice.cudart, ".vellumo-runtime-cuda.zip", "CUDA libraries", 49, 92}};
  }
  return {{&choice.main_package, ".vellumo-runtime-main.zip", "llama.cpp runtime", 10, 92}};
}

std::string runtime_version_text(const RuntimeChoice& choice) {
  return "tag=" + choice.tag + "\npackage=" + choice.main_package.name + "\nbackend=" +
         std::string(runtime_backend_label(choice.backend)) + "\n";
}

}  // namespace vellumo::catalog
