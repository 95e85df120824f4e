/*
 * Keeps a slot's token count as nothing more than the length of a file. Writing stretches an
 * emptied file to a length computed from the count, and reading turns the length back into a count
 * without opening the file. Both join the name to the folder unchecked, so callers put it through
 * valid_slot_filename first.
 */
#include "slot_files.h"

#include <fstream>
#include <system_error>

namespace vellumo::fake_engine {

namespace {

constexpr std::uint64_t kHeaderBytes = 36;
constexpr std::uint64_t kBytesPerToken = 530;

}  // namespace

bool valid_slot_filename(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

Result<SlotFile> write_slot_file(const std::filesystem::path& folder, std::string_view name,
                                 std::uint64_t tokens) {
  const auto path = folder / name;
  // Ten tokens give 36 + 530 × 10 = 5336 bytes.
  const SlotFile file{tokens, kHeaderBytes + kBytesPerToken * tokens};
  // The temporary stream closes at the end of this condition, so the resize below works on an
  // empty, closed file.
  if (!std::ofstream(path, std::ios::binary | std::ios::trunc)) {
    return fail("Cannot create " + path.string());
  }
  std::error_code error;
  std::filesystem::resize_file(path, file.bytes, error);
  if (error) return fail("Cannot write " + path.string() + ": " + error.message());
  return file;
}

std::optional<SlotFile> read_slot_file(const std::filesystem::path& folder, std::string_view name) {
  std::error_code error;
  const std::uint64_t bytes = std::filesystem::file_size(folder / name, error);
  // The header check comes first because the unsigned subtraction would wrap for a shorter file.
  // 36 bytes is a valid file of 0 tokens and 566 bytes one of 1 token; 600 leaves a remainder of
  // 34 and is rejected.
  if (error || bytes < kHeaderBytes || (bytes - kHeaderBytes) % kBytesPerToken != 0) {
    return std::nullopt;
  }
  return SlotFile{(bytes - kHeaderBytes) / kBytesPerToken, bytes};
}

}  // namespace vellumo::fake_engine
