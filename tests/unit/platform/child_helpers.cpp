/*
 * Builds specs for the test child, starts it under a guard that cleans up, and reads and
 * normalizes the text it leaves behind.
 */
#include "unit/platform/child_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vellumo::testing {

platform::ProcessSpec child_spec(std::vector<std::string> mode_and_args) {
  return platform::ProcessSpec{.program = VELLUMO_TEST_CHILD, .args = std::move(mode_and_args)};
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

ChildGuard::~ChildGuard() {
  // A moved-from guard holds null, so only the last owner kills and reaps. Results are ignored
  // because the child may have ended already.
  if (child_) {
    (void)child_->kill_tree();
    (void)child_->wait();
  }
}

std::optional<ChildGuard> start_child(const platform::ProcessSpec& spec) {
  auto child = platform::spawn_process(spec);
  if (!child) {
    ADD_FAILURE() << child.error();
    return std::nullopt;
  }
  return ChildGuard(std::move(*child));
}

}  // namespace vellumo::testing
