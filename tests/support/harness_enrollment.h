#pragma once
// Enrolling a coding harness for a test: its key file in the test's LOCALAPPDATA, holding the
// key that the suites' independently computed proofs were made with, bytes(range(32)) in
// Python.
#include <filesystem>
#include <string>

namespace vellumo::testing {

// Writes <local_app_data>/Vellumo/harness-keys/<harness>.bin with the 32 bytes 0x00 .. 0x1f.
void enroll_harness(const std::filesystem::path& local_app_data, const std::string& harness);

}  // namespace vellumo::testing
