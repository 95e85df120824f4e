#pragma once
// Reading a stored file whole, up to a bound, so a file grown by other means never costs more
// memory than its reader allows.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vellumo::context {

// Why a bounded read gave no bytes.
enum class FileReadFailure { not_found, failed };

// At most `limit` bytes from the start of `path` (fewer when the file is shorter). A reader that
// must tell "too long" from "at the limit" asks for one byte more than it accepts. Blocking;
// any thread.
std::expected<std::string, FileReadFailure> read_file_at_most(const std::filesystem::path& path,
                                                              std::size_t limit);

}  // namespace vellumo::context
