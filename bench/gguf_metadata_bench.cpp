// Reading the metadata of a GGUF model whose vocabulary holds 150,000 tokens: the time and the
// memory of each reader (geometry, expert count, tokenizer) against its budget of 50 ms and
// 16 MiB on a developer machine.
//
// It writes the model to a temporary file first: a Qwen-like layout with 150,000 tokens and as
// many merges and token types, 48 layers of tensors with experts, and empty tensor data. Each
// reader then runs --runs times (default 20) after one warm-up run, with the file in the page
// cache; the bench prints each reader's median and worst time and the peak resident memory
// above idle over its runs (VmHWM, reset before each reader).
//
// Usage: vellumo_gguf_metadata_bench [--runs N]
// Exit code 0 when every reader stays within both budgets, 1 when one does not, 2 for a bad
// command line.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "catalog/gguf_geometry.h"
#include "catalog/gguf_moe_metadata.h"
#include "catalog/gguf_tokenizer_metadata.h"
#include "resident_memory.h"
#include "support/gguf_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace testing = vellumo::testing;

constexpr int kVocabulary = 150'000;
constexpr int kLayers = 48;
constexpr double kBudgetMs = 50.0;
constexpr std::uint64_t kBudgetBytes = 16ULL * 1024 * 1024;

std::string model_bytes() {
  testing::GgufBuilder file;
  std::vector<std::string> tokens, merges;
  std::vector<std::uint32_t> types;
  for (int i = 0; i < kVocabulary; ++i) {
    tokens.push_back(fmt::format("tok{}", i));
    merges.push_back(fmt::format("t{} k{}", i, i));
    types.push_back(1);
  }
  file.entries = {testing::gguf_string_entry("general.architecture", "qwen3moe"),
                  testing::gguf_u32_entry("qwen3moe.block_count", kLayers),
                  testing::gguf_u32_entry("qwen3moe.attention.head_count", 32),
                  testing::gguf_u32_entry("qwen3moe.attention.head_count_kv", 4),
                  testing::gguf_u32_entry("qwen3moe.embedding_length", 2048),
                  testing::gguf_u32_entry("qwen3moe.expert_count", 128),
                  testing::gguf_string_entry("tokenizer.ggml.model", "gpt2"),
                  testing::gguf_string_entry("tokenizer.ggml.pre", "qwen2"),
                  testing::gguf_strings_entry("tokenizer.ggml.tokens", tokens),
                  testing::gguf_strings_entry("tokenizer.ggml.merges", merges),
                  testing::gguf_u32s_entry("tokenizer.ggml.token_type", types),
                  testing::gguf_u32_entry("tokenizer.ggml.eos_token_id", 151645)};
  std::uint64_t offset = 0;
  file.tensors.push_back(testing::gguf_tensor("token_embd.weight", offset));
  for (int layer = 0; layer < kLayers; ++layer) {
    for (const char* name : {"attn_q", "attn_k", "attn_v", "attn_output", "ffn_gate_inp",
                             "ffn_gate_exps", "ffn_up_exps", "ffn_down_exps"}) {
      offset += 4096;
      file.tensors.push_back(
          testing::gguf_tensor(fmt::format("blk.{}.{}.weight", layer, name), offset));
    }
  }
  file.tensors.push_back(testing::gguf_tensor("output.weight", offset + 4096));
  file.data_bytes = offset + 8192;
  return file.bytes();
}

struct Reader {
  const char* name;
  std::function<bool(const std::filesystem::path&)> read;  // false when the reader failed
};

// Runs `reader` and prints its times and peak memory; true when within both budgets.
bool measure(const Reader& reader, const std::filesystem::path& path, int runs) {
  if (!reader.read(path)) {
    fmt::print("{:<10} failed\n", reader.name);
    return false;
  }
  std::vector<double> times;
  const std::uint64_t idle = vellumo::bench::idle_resident();
  vellumo::bench::reset_peak();
  for (int i = 0; i < runs; ++i) {
    const auto started = Clock::now();
    reader.read(path);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  const std::uint64_t peak = vellumo::bench::status_bytes("VmHWM");
  const std::uint64_t above = peak > idle ? peak - idle : 0;
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double worst = times.back();
  fmt::print("{:<10} median {:6.2f} ms   worst {:6.2f} ms   peak above idle {:6.2f} MiB\n",
             reader.name, median, worst, static_cast<double>(above) / (1024.0 * 1024.0));
  return worst < kBudgetMs && above < kBudgetBytes;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  if (argc == 3 && std::string_view(argv[1]) == "--runs") {
    runs = std::atoi(argv[2]);
  }
  if ((argc != 1 && argc != 3) || runs < 1) {
    fmt::print(stderr, "usage: vellumo_gguf_metadata_bench [--runs N]\n");
    return 2;
  }
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("vellumo-gguf-bench-{}.gguf",
                                std::chrono::steady_clock::now().time_since_epoch().count());
  {
    const std::string bytes = model_bytes();
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fmt::print("model: {} tokens, {:.1f} MiB of metadata\n", kVocabulary,
               static_cast<double>(bytes.size()) / (1024.0 * 1024.0));
  }
  const Reader readers[] = {
      {"geometry",
       [](const auto& p) { return vellumo::catalog::read_gguf_geometry(p).has_value(); }},
      {"experts",
       [](const auto& p) { return vellumo::catalog::read_gguf_moe_metadata(p).has_value(); }},
      {"tokenizer",
       [](const auto& p) { return vellumo::catalog::read_gguf_tokenizer_metadata(p).has_value(); }},
  };
  bool within = true;
  for (const Reader& reader : readers) {
    within = measure(reader, path, runs) && within;
  }
  std::filesystem::remove(path);
  fmt::print("{}\n", within ? "within budget (50 ms, 16 MiB)" : "OVER BUDGET (50 ms, 16 MiB)");
  return within ? 0 : 1;
}
