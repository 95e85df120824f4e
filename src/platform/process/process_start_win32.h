#pragma once
// Starting a Win32 child; spawn_process is this, seen through the portable Child interface.
#include <expected>
#include <memory>
#include <string>

#include "platform/process/child_win32.h"

namespace vellumo::platform::win32 {

// Starts `spec` hidden, in a job object of its own, inheriting only its standard handles, with
// copies of `spec.inherit`. The error text carries the operating system's reason.
std::expected<std::unique_ptr<Win32Child>, std::string> start_child(const ProcessSpec& spec);

}  // namespace vellumo::platform::win32
