#pragma once
// Names of split GGUF models: <base>-<index>-of-<count><extension>, for example
// "model-00001-of-00003.gguf". The one parser of shard names; every caller that needs to know
// whether a file is a shard, or what its sibling shards are called, asks it.
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::engine {

// True when `file_name` ends with ".gguf" in any ASCII letter case. Pure; any thread.
bool has_gguf_extension(std::string_view file_name);

// The parts of a shard name, each as written in the name.
struct GgufShardName {
  std::string base;        // everything before the last "-" in front of "-of-"
  std::string index_text;  // a non-empty run of ASCII digits
  std::string count_text;  // a non-empty run of ASCII digits
  std::string extension;   // ".gguf" in the name's own letter case

  bool operator==(const GgufShardName&) const = default;
};

// The parts of `file_name` when it has the shard form: it ends with ".gguf" in any letter case,
// the rest splits at its last "-of-" into a left part and the count, and the left part at its
// last "-" into the base and the index, both counts being non-empty ASCII digit runs. None for
// any other name (a single-file model). The numbers are not checked here. Pure; any thread.
std::optional<GgufShardName> parse_gguf_shard_name(std::string_view file_name);

// The number a shard name's index or count text stands for; none when it does not fit in 64
// bits. Pure; any thread.
std::optional<unsigned long long> parse_gguf_shard_number(std::string_view digits);

// Whether a split model may be numbered so: 1 <= index <= count <= 256. Pure; any thread.
constexpr bool is_valid_gguf_shard_numbering(unsigned long long index, unsigned long long count) {
  constexpr unsigned long long kMostShards = 256;
  return index >= 1 && index <= count && count <= kMostShards;
}

// The name of shard `number` of the same model: the base, "-", the number with leading zeros to
// the width of the parsed index text, "-of-", the count text and the extension as written.
// Pure; any thread.
std::string gguf_shard_file_name(const GgufShardName& name, unsigned long long number);

}  // namespace vellumo::engine
