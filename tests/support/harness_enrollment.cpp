/*
 * Plants a fixed key through write_text, which makes the harness-keys folder and replaces a key
 * file already there.
 */
#include "support/harness_enrollment.h"

#include "support/file_text.h"

namespace vellumo::testing {

void enroll_harness(const std::filesystem::path& local_app_data, const std::string& harness) {
  std::string key;
  for (int i = 0; i < 32; ++i) {
    key.push_back(static_cast<char>(i));
  }
  write_text(local_app_data / "Vellumo" / "harness-keys" / (harness + ".bin"), key);
}

}  // namespace vellumo::testing
