#pragma once
// Slot save files in the slot save folder. A file holding n tokens is 36 + 530 × n bytes long,
// the sizes the real server wrote for the tiny model; its contents are zeros.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumo::fake_engine {

struct SlotFile {
  std::uint64_t tokens = 0;
  std::uint64_t bytes = 0;
};

// False for names that would leave the folder: empty, ".", "..", or holding '/' or '\\'.
bool valid_slot_filename(std::string_view name);

// Writes (replacing) the file `name` in `folder` for `tokens` tokens. The error carries the
// operating system's reason. REQUIRES: valid_slot_filename(name).
Result<SlotFile> write_slot_file(const std::filesystem::path& folder, std::string_view name,
                                 std::uint64_t tokens);

// The file `name` in `folder`; none when it is missing or its size is not one this engine
// writes. REQUIRES: valid_slot_filename(name).
std::optional<SlotFile> read_slot_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace vellumo::fake_engine
