// The expert count reader on GGUF files written by the test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/gguf_moe_metadata.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

using testing::gguf_entry;
using testing::gguf_str;
using testing::gguf_u32;
using testing::gguf_u32_entry;
using testing::gguf_u64;
using testing::GgufBuilder;

constexpr std::uint64_t kMiB = 1024 * 1024;

class GgufMoeMetadataTest : public testing::TempAppDataTest {
 protected:
  // Two levels of absence meet in the return type: an error means the file was refused, while a
  // successful empty optional means it was read and declares no experts. `tensors` overrides the
  // tensor count in the header without adding any tensor infos.
  Result<std::optional<std::uint64_t>> read(std::vector<std::string> entries,
                                            std::optional<std::uint64_t> tensors = {}) {
    GgufBuilder file;
    file.entries = std::move(entries);
    file.claimed_tensors = tensors;
    const auto path = root() / "model.gguf";
    testing::write_text(path, file.bytes());
    return read_gguf_moe_metadata(path);
  }
};

TEST_F(GgufMoeMetadataTest, ExpertCountsTable) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::optional<std::uint64_t> experts;
  };
  // Only values of 2 or more count. In the replacement case 64 is stored, the 0 leaves it alone
  // and 32 then takes its place, so a small later value does not clear an earlier one. The dotless
  // key has FLOAT32 type 6, which would be an error if the key matched, so an empty answer proves
  // it was passed over.
  const Case cases[] = {
      {"UINT32 128", {gguf_u32_entry("qwen3moe.expert_count", 128)}, 128},
      {"UINT64 1 is no expert count",
       {gguf_entry("a.expert_count", 10, gguf_u64(1))},
       std::nullopt},
      {"INT64 8", {gguf_entry("a.expert_count", 11, gguf_u64(8))}, 8},
      {"a later value of 2 or more replaces an earlier one",
       {gguf_u32_entry("a.expert_count", 64), gguf_u32_entry("b.expert_count", 0),
        gguf_u32_entry("c.expert_count", 32)},
       32},
      {"a key without the dot is passed over",
       {gguf_entry("expert_count", 6, gguf_u32(0))},
       std::nullopt},
      {"a dense model", {gguf_u32_entry("llama.block_count", 32)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto experts = read(c.entries);
    ASSERT_TRUE(experts) << experts.error();
    // Compares optionals, so an empty expected value has to meet an empty result and not a 0.
    EXPECT_EQ(*experts, c.experts);
  }
}

TEST_F(GgufMoeMetadataTest, AnyTensorCountIsAccepted) {
  // The geometry reader refuses more than 200,000 tensors. Here 5,000,000 are claimed and none
  // written, so success also shows that the tensor infos are not read.
  const auto experts = read({gguf_u32_entry("a.expert_count", 4)}, 5'000'000);
  ASSERT_TRUE(experts) << experts.error();
  EXPECT_EQ(*experts, 4u);
}

TEST_F(GgufMoeMetadataTest, RefusalsTable) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string error;
  };
  const std::string key = gguf_str("a.key");
  // Several limits are stricter than in the geometry reader. A string of exactly 64 MiB is refused
  // here but accepted there, arrays stop at 2,000,000 elements instead of 4,000,000, and nested
  // arrays are refused instead of skipped. A skipped string is also checked against the file: 1000
  // bytes are claimed and 3 follow, which gives "Truncated GGUF metadata".
  const Case cases[] = {
      {"a negative INT32 count",
       {gguf_entry("a.expert_count", 5, gguf_u32(0xFFFFFFFF))},
       "Negative GGUF expert count"},
      {"a FLOAT32 count",
       {gguf_entry("a.expert_count", 6, gguf_u32(0))},
       "Unsupported GGUF expert_count type 6"},
      {"value type 13", {key + gguf_u32(13)}, "Unsupported GGUF metadata type 13"},
      {"a 64 MiB string",
       {key + gguf_u32(8) + gguf_u64(64 * kMiB)},
       "Suspicious GGUF metadata string"},
      {"an array above 2,000,000",
       {key + gguf_u32(9) + gguf_u32(0) + gguf_u64(2'000'001)},
       "Suspicious GGUF metadata array"},
      {"an array of arrays",
       {key + gguf_u32(9) + gguf_u32(9) + gguf_u64(1)},
       "Unsupported GGUF array element type 9"},
      {"an array string above 16 MiB",
       {key + gguf_u32(9) + gguf_u32(8) + gguf_u64(1) + gguf_u64(16 * kMiB + 1)},
       "Suspicious GGUF metadata array string"},
      {"a string running past the end of the file",
       {key + gguf_u32(8) + gguf_u64(1000) + "abc"},
       "Truncated GGUF metadata"},
      {"a key that is not UTF-8",
       {gguf_str("\x80") + gguf_u32(4) + gguf_u32(1)},
       "Invalid GGUF metadata key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto experts = read(c.entries);
    ASSERT_FALSE(experts);
    EXPECT_EQ(experts.error(), c.error);
  }
}

TEST_F(GgufMoeMetadataTest, OneHundredThousandOneEntriesAreRefused) {
  GgufBuilder file;
  // Only the header claims the entries; none are written, so the count has to be refused before
  // the first key is read. It is built by hand because `read` cannot override the entry count.
  file.claimed_entries = 100'001;
  const auto path = root() / "model.gguf";
  testing::write_text(path, file.bytes());
  const auto experts = read_gguf_moe_metadata(path);
  ASSERT_FALSE(experts);
  EXPECT_EQ(experts.error(), "Suspicious GGUF metadata entry count");
}

TEST_F(GgufMoeMetadataTest, AMissingFileNamesTheMoeStep) {
  const auto experts = read_gguf_moe_metadata(root() / "absent.gguf");
  ASSERT_FALSE(experts);
  // This prefix differs from the geometry reader's "Cannot inspect GGUF layout: ", so the message
  // alone shows which of the two steps could not open the file.
  EXPECT_EQ(experts.error().rfind("Cannot inspect GGUF MoE metadata: ", 0), 0u) << experts.error();
}

}  // namespace
}  // namespace vellumo::catalog
