#pragma once
// Helpers for tests that start the test child program (tests/support/test_child.cpp).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "support/eventually.h"

namespace vellumo::testing {

// A spec that runs the test child in `mode` with `args`.
platform::ProcessSpec child_spec(std::vector<std::string> mode_and_args);

// The whole content of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& file);

// `text` without carriage returns (Windows text streams end lines with CR LF).
std::string without_cr(std::string text);

// Owns a started child and, on destruction, kills its tree and reaps it, so that a test that
// fails half-way leaves nothing running.
class ChildGuard {
 public:
  explicit ChildGuard(std::unique_ptr<platform::Child> child) : child_(std::move(child)) {}
  ChildGuard(ChildGuard&&) = default;
  ~ChildGuard();
  platform::Child* operator->() const { return child_.get(); }

 private:
  std::unique_ptr<platform::Child> child_;
};

// Starts a child and fails the current test (fatally, from the caller) when it cannot start.
// Use as: auto child = start_child(spec); ASSERT_TRUE(child);
std::optional<ChildGuard> start_child(const platform::ProcessSpec& spec);

}  // namespace vellumo::testing
