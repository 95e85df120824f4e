/*
 * Decides whether a path is a loadable model file and how many bytes the whole model takes.
 * validate_gguf_model runs from the file's metadata to its header, then its name, and goes on to
 * split_model_size only for the first of several shards. Both use check_gguf_magic, so a single
 * file and each shard present meet the same header test. The first failed step supplies the error
 * text, so reordering the steps changes what the user reads.
 */
#include "engine/model_files/gguf_model_check.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/saturating.h"
#include "core/settings/path_text.h"
#include "engine/model_files/gguf_shard_name.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::array<char, 4> kMagic{'G', 'G', 'U', 'F'};

std::string shown(const fs::path& path) { return core::path_to_utf8_lossy(path); }

// The size of a non-empty regular file (links followed), or none for anything else.
std::optional<std::uint64_t> non_empty_file_size(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) {
    return std::nullopt;
  }
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0) {
    return std::nullopt;
  }
  return size;
}

// Sums the shards of a split model whose first shard is `first`, checking each header.
Result<std::uint64_t> split_model_size(const fs::path& first, const GgufShardName& name,
                                       unsigned long long count) {
  const fs::path folder = first.parent_path();
  std::uint64_t total = 0;
  std::vector<std::string> missing;
  // The caller has already limited count to 256, which bounds this loop and the list of missing
  // names.
  for (unsigned long long number = 1; number <= count; ++number) {
    const std::string shard = gguf_shard_file_name(name, number);
    const fs::path path = folder / core::path_from_utf8(shard);
    const auto size = non_empty_file_size(path);
    if (!size) {
      // Missing shards are collected so that one message can name them all. A bad header returns
      // at once instead: with shard 2 absent and shard 3 damaged, the error is about shard 3.
      missing.push_back(shard);
      continue;
    }
    if (auto magic = check_gguf_magic(path); !magic) {
      return fail(magic.error());
    }
    // A sum too large for 64 bits stays at the maximum instead of wrapping round to a small size.
    total = saturating_add(total, *size);
  }
  if (!missing.empty()) {
    return fail(fmt::format(
        "Split GGUF incomplete: missing {0} of {1} file(s): {2}. Place all {1} GGUF shards in "
        "the same folder: {3}",
        missing.size(), count, fmt::join(missing, ", "), shown(folder)));
  }
  return total;
}

}  // namespace

Result<void> check_gguf_magic(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return fail(fmt::format("Cannot open GGUF shard {}: {}", shown(path),
                            std::generic_category().message(errno)));
  }
  std::array<char, 4> head{};
  // The read fails when fewer than four bytes are there, so a 3-byte file is reported as
  // truncated, not as having a wrong header.
  if (!file.read(head.data(), head.size())) {
    return fail(fmt::format("Truncated GGUF shard {}: failed to fill whole buffer", shown(path)));
  }
  if (head != kMagic) {
    return fail(
        fmt::format("Invalid GGUF header in {}. Re-download the affected shard.", shown(path)));
  }
  return {};
}

Result<std::uint64_t> validate_gguf_model(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) {
    return fail(fmt::format("Cannot read GGUF model {}: {}", shown(path), ec.message()));
  }
  const auto size = non_empty_file_size(path);
  if (!fs::is_regular_file(status) || !size) {
    return fail(fmt::format("GGUF model file is empty or is not a file: {}", shown(path)));
  }
  if (auto magic = check_gguf_magic(path); !magic) {
    return fail(magic.error());
  }
  // The exact name is needed because sibling names are rebuilt from this text; a name with
  // replaced characters would point at other files.
  const auto file_name = file_name_text(path);
  if (!file_name) {
    return fail(fmt::format("Invalid GGUF filename: {}", shown(path)));
  }
  if (!has_gguf_extension(*file_name)) {
    return fail(fmt::format("Selected model must be a .gguf file: {}", *file_name));
  }
  const auto shard = parse_gguf_shard_name(*file_name);
  if (!shard) {
    return *size;
  }
  // The parser has already ensured digits, so this fails only on overflow, as with a count of
  // twenty nines.
  const auto count = parse_gguf_shard_number(shard->count_text);
  if (!count) {
    return fail(fmt::format("Invalid split GGUF shard count: {}", *file_name));
  }
  const auto index = parse_gguf_shard_number(shard->index_text);
  if (!index) {
    return fail(fmt::format("Invalid split GGUF shard number: {}", *file_name));
  }
  // This has to come before the first-shard test, or shard 5 of 3 would be answered with advice to
  // select shard 1.
  if (!is_valid_gguf_shard_numbering(*index, *count)) {
    return fail(fmt::format("Invalid split GGUF shard numbering: {}", *file_name));
  }
  if (*index != 1) {
    return fail(fmt::format("This is shard {} of {}. Select the first GGUF shard: {}", *index,
                            *count, gguf_shard_file_name(*shard, 1)));
  }
  // The only shard is this file, whose size and header are checked above.
  if (*count == 1) {
    return *size;
  }
  // The index is 1 here, so the loop's first rebuilt name is this file's own and its size is
  // counted once, there.
  return split_model_size(path, *shard, *count);
}

}  // namespace vellumo::engine
