// The geometry reader on GGUF files written by the test: layouts, bounds and hostile claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/gguf_geometry.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

using testing::gguf_entry;
using testing::gguf_str;
using testing::gguf_string_entry;
using testing::gguf_strings_entry;
using testing::gguf_tensor;
using testing::gguf_u32;
using testing::gguf_u32_entry;
using testing::gguf_u32s_entry;
using testing::gguf_u64;
using testing::GgufBuilder;

constexpr std::uint64_t kMiB = 1024 * 1024;

class GgufGeometryTest : public testing::TempAppDataTest {
 protected:
  // Writes the bytes to one fixed name and reads them back, so each call in a table loop replaces
  // the model of the case before it.
  Result<GgufGeometry> read(const std::string& bytes) {
    const auto path = root() / "model.gguf";
    testing::write_text(path, bytes);
    return read_gguf_geometry(path);
  }
};

// A mixture-of-experts layout as llama.cpp writes it: two layers, experts in both, a
// vocabulary, and tensor infos listed out of offset order.
GgufBuilder small_moe_model() {
  GgufBuilder file;
  // Key and value lengths are left out on purpose for the expected KV size: each falls back to the
  // embedding length divided by the head count, 64 / 4 = 16.
  file.entries = {gguf_string_entry("general.architecture", "qwen3moe"),
                  gguf_u32_entry("qwen3moe.block_count", 2),
                  gguf_u32_entry("qwen3moe.attention.head_count", 4),
                  gguf_u32_entry("qwen3moe.attention.head_count_kv", 2),
                  gguf_u32_entry("qwen3moe.embedding_length", 64),
                  gguf_u32_entry("qwen3moe.expert_count", 8),
                  gguf_strings_entry("tokenizer.ggml.tokens", {"<s>", "</s>", "a", "b"})};
  // Tensor infos carry offsets but no byte sizes, so a size is the gap to the next higher offset.
  // Sorting must come first: "ffn_gate_exps" at 2048 is listed after "ffn_up_exps" at 6144, yet
  // its size is 6144 - 2048 = 4096.
  file.tensors = {gguf_tensor("token_embd.weight", 0),
                  gguf_tensor("blk.0.attn_q.weight", 1024),
                  gguf_tensor("blk.0.ffn_up_exps.weight", 6144),
                  gguf_tensor("blk.0.ffn_gate_exps.weight", 2048),
                  gguf_tensor("blk.1.attn_q.weight", 10240),
                  gguf_tensor("blk.1.ffn_down_exps.weight", 11264),
                  gguf_tensor("blk.1.ffn_up_shexp.weight", 15360),
                  gguf_tensor("output.weight", 15872)};
  // The end of the data bounds the last tensor, which has no following offset: "output.weight"
  // gets 16384 - 15872 = 512 bytes.
  file.data_bytes = 16384;
  return file;
}

TEST_F(GgufGeometryTest, SmallMixtureOfExpertsModel) {
  const auto geometry = read(small_moe_model().bytes());
  ASSERT_TRUE(geometry) << geometry.error();
  // Layer 0 has two expert tensors of 4096 bytes, layer 1 has one. The trunk is everything else:
  // the embedding and both "attn_q" tensors at 1024 each, then the shared expert "shexp" and the
  // output at 512 each. KV bytes are 2 layers x 2 heads x (16 + 16) x 2 bytes = 256.
  const GgufGeometry expected{.expert_layers = {{0, 8192}, {1, 4096}},
                              .layer_count = 2,
                              .expert_bytes = 12288,
                              .trunk_bytes = 1024 + 1024 + 1024 + 512 + 512,
                              .kv_bytes_per_token = 2 * 2 * (16 + 16) * 2};
  EXPECT_EQ(*geometry, expected);
}

TEST_F(GgufGeometryTest, ScalarKvHeadsWithLengthsFromTheEmbedding) {
  GgufBuilder file;
  // The KV head count comes first, before the layer count and the lengths it is multiplied with,
  // so the result can only be worked out after the metadata has been read.
  file.entries = {gguf_u32_entry("llama.attention.head_count_kv", 8),
                  gguf_u32_entry("llama.block_count", 32),
                  gguf_u32_entry("llama.attention.head_count", 32),
                  gguf_u32_entry("llama.embedding_length", 4096)};
  const auto geometry = read(file.bytes());
  ASSERT_TRUE(geometry) << geometry.error();
  // Key and value length are both 4096 / 32 = 128, so 32 layers x 8 heads x (128 + 128) x 2 bytes
  // = 131072.
  EXPECT_EQ(geometry->kv_bytes_per_token, 131072u);
  EXPECT_TRUE(geometry->expert_layers.empty());
  EXPECT_EQ(geometry->expert_bytes, 0u);
}

TEST_F(GgufGeometryTest, MetadataRulesTable) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> tensors;
    std::uint64_t data_bytes;
    // When no usable block count is declared, the distinct layer indices in the tensor names are
    // counted instead. "blk.3" and "blk.5" give 2, not 6 as the highest index plus one would.
    std::uint64_t layer_count;
    // Expert tensors are left out of this sum. In the tensor name case the offsets 0, 1, 2, 3 and
    // 10 with 20 data bytes give 10 trunk bytes; the last 10 belong to
    // "blk.+7.ffn_up_exps.weight". Names without a readable layer, such as "blk.x.attn_q.weight",
    // still count as trunk.
    std::uint64_t trunk_bytes;
    // A missing value length takes the key length, so the first case uses 64 + 64 = 128 per head.
    // Its heads are the array sum 0 + 8 + 0 + 8 = 16, with no multiplication by the 9 declared
    // layers.
    std::uint64_t kv_bytes_per_token;
  };
  // The builder writes unsigned words, so the cast supplies the two's complement bits that an
  // INT32 entry reads back as -5.
  const std::string int32_minus_five = gguf_u32(static_cast<std::uint32_t>(-5));
  // Saturation: 1 layer x 2^62 heads x (1 + 1) x 2 bytes is 2^64, one more than 64 bits hold, so
  // the largest value is expected instead of a wrapped 0. Passed FLOAT32 heads: the plain head
  // count 4 stands in, giving 2 x 4 = 8 heads x (8 + 4) x 2 = 192. Ignored UINT64 alignment:
  // taking 1 would count any padding before the data as tensor bytes, and the trunk would exceed
  // 64.
  const Case cases[] = {
      {"per-layer KV heads are summed whatever the layer count",
       {gguf_u32_entry("a.block_count", 9),
        gguf_u32s_entry("a.attention.head_count_kv", {0, 8, 0, 8}),
        gguf_u32_entry("a.attention.key_length", 64)},
       {},
       0,
       9,
       0,
       16 * 128 * 2},
      {"a FLOAT32 KV head array is passed and the scalar rules apply",
       {gguf_u32_entry("a.block_count", 2),
        gguf_entry("a.attention.head_count_kv", 9,
                   gguf_u32(6) + gguf_u64(2) + gguf_u32(0) + gguf_u32(0)),
        gguf_u32_entry("a.attention.head_count", 4), gguf_u32_entry("a.attention.key_length", 8),
        gguf_u32_entry("a.attention.value_length", 4)},
       {},
       0,
       2,
       0,
       8 * 12 * 2},
      {"an INT32 block count of -5 counts as absent",
       {gguf_entry("a.block_count", 5, int32_minus_five)},
       {gguf_tensor("blk.3.attn.weight", 0), gguf_tensor("blk.5.attn.weight", 10)},
       30,
       2,
       30,
       0},
      {"a UINT16 block count is passed over",
       {gguf_entry("a.block_count", 2, std::string("\x07\x00", 2))},
       {gguf_tensor("blk.0.attn.weight", 0)},
       8,
       1,
       8,
       0},
      {"KV bytes of 2^63 or more saturate",
       {gguf_u32_entry("a.block_count", 1),
        gguf_entry("a.attention.head_count_kv", 10, gguf_u64(1ULL << 62)),
        gguf_u32_entry("a.attention.key_length", 1)},
       {},
       0,
       1,
       0,
       ~0ULL},
      {"the later of two block counts wins",
       {gguf_u32_entry("llama.block_count", 4), gguf_u32_entry("clip.vision.block_count", 6)},
       {},
       0,
       6,
       0,
       0},
      {"alignment stored as UINT64 is ignored",
       {gguf_u32_entry("a.block_count", 1), gguf_entry("general.alignment", 10, gguf_u64(1))},
       {gguf_tensor("output.weight", 0)},
       64,
       1,
       64,
       0},
      {"tensor names: trunk, expert, shared expert, unparsable layers",
       {gguf_u32_entry("a.block_count", 8)},
       {gguf_tensor("blk.x.attn_q.weight", 0), gguf_tensor("blk.7", 1),
        gguf_tensor("output.weight", 2), gguf_tensor("blk.7.ffn_up_shexp.weight", 3),
        gguf_tensor("blk.+7.ffn_up_exps.weight", 10)},
       20,
       8,
       10,
       0},
      {"two tensors at one offset: the first is empty",
       {gguf_u32_entry("a.block_count", 1)},
       {gguf_tensor("a.weight", 0), gguf_tensor("b.weight", 0), gguf_tensor("c.weight", 40)},
       64,
       1,
       64,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GgufBuilder file;
    file.entries = c.entries;
    file.tensors = c.tensors;
    file.data_bytes = c.data_bytes;
    const auto geometry = read(file.bytes());
    ASSERT_TRUE(geometry) << geometry.error();
    EXPECT_EQ(geometry->layer_count, c.layer_count);
    // For two tensors at one offset the gaps are 0, 40 and 24, so the sum is still the full 64
    // bytes and nothing is counted twice.
    EXPECT_EQ(geometry->trunk_bytes, c.trunk_bytes);
    EXPECT_EQ(geometry->kv_bytes_per_token, c.kv_bytes_per_token);
  }
}

TEST_F(GgufGeometryTest, ExpertBytesOfLayerSevenFromAPlusSignedIndex) {
  GgufBuilder file;
  file.entries = {gguf_u32_entry("a.block_count", 8)};
  // The two spellings "7" and "+7" must land on the same layer index. The attention tensor covers
  // bytes 0 to 10 and the expert tensor 10 to 20.
  file.tensors = {gguf_tensor("blk.7.attn.weight", 0),
                  gguf_tensor("blk.+7.ffn_up_exps.weight", 10)};
  file.data_bytes = 20;
  const auto geometry = read(file.bytes());
  ASSERT_TRUE(geometry) << geometry.error();
  // The pair is the layer index and its expert bytes, so a layer that holds only trunk tensors
  // would not appear.
  EXPECT_EQ(geometry->expert_layers,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{7, 10}}));
  EXPECT_EQ(geometry->trunk_bytes, 10u);
}

TEST_F(GgufGeometryTest, AlignmentZeroMeansOne) {
  GgufBuilder file;
  // This entry is what the reader sees; the builder's own `alignment` below controls the padding
  // that is really written. The two are set separately so that the claim of 0 meets a file without
  // padding.
  file.entries = {gguf_u32_entry("a.block_count", 1), gguf_u32_entry("general.alignment", 0)};
  file.tensors = {gguf_tensor("output.weight", 0)};
  file.alignment = 1;
  file.data_bytes = 5;
  const auto geometry = read(file.bytes());
  ASSERT_TRUE(geometry) << geometry.error();
  // All five bytes are found only if the data starts directly after the tensor infos. Rounding
  // that start up to a larger alignment could move it past them.
  EXPECT_EQ(geometry->trunk_bytes, 5u);
}

TEST_F(GgufGeometryTest, RefusalsTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Without padding, so that a cut-short value really ends the file.
  const auto with = [](std::vector<std::string> entries) {
    GgufBuilder file;
    file.entries = std::move(entries);
    file.alignment = 1;
    return file.bytes();
  };
  // Claims counts without supplying the items, so a refusal has to come from the header numbers
  // and not from reading up to the limit.
  const auto header = [](std::uint64_t tensors, std::uint64_t entries) {
    GgufBuilder file;
    file.claimed_tensors = tensors;
    file.claimed_entries = entries;
    return file.bytes();
  };
  GgufBuilder version_one;
  version_one.version = 1;
  GgufBuilder version_four;
  version_four.version = 4;
  // A key the geometry does not use, which shows that the limits also guard values that are merely
  // skipped.
  const std::string key = gguf_str("a.key");
  // Each size is one above its limit: 200,000 tensors, 100,000 entries, 4,000,000 array elements,
  // 64 MiB for a skipped string and 16 MiB for a key. The KV head array has a tighter limit of
  // 100,000, as its integers are used and not skipped. The last row reaches the end of a
  // well-formed file and fails only because neither a block count nor a layer tensor exists.
  const Case cases[] = {
      {"shorter than the magic", "GGU", "failed to fill whole buffer"},
      {"another magic", "GGML" + gguf_u32(3) + gguf_u64(0) + gguf_u64(0), "Invalid GGUF header"},
      {"version 1", version_one.bytes(), "Unsupported GGUF header version 1"},
      {"version 4", version_four.bytes(), "Unsupported GGUF header version 4"},
      {"200,001 tensors", header(200'001, 0), "Suspicious GGUF metadata entry count"},
      {"100,001 entries", header(0, 100'001), "Suspicious GGUF metadata entry count"},
      {"an array claiming 4,000,000,001 elements",
       with({key + gguf_u32(9) + gguf_u32(0) + gguf_u64(4'000'000'001ULL)}),
       "Suspicious GGUF metadata array"},
      {"a UINT8 array of 4,000,001 elements",
       with({key + gguf_u32(9) + gguf_u32(0) + gguf_u64(4'000'001)}),
       "Suspicious GGUF metadata array"},
      {"a KV head array of 100,001 integers",
       with(
           {gguf_str("a.attention.head_count_kv") + gguf_u32(9) + gguf_u32(4) + gguf_u64(100'001)}),
       "Suspicious GGUF metadata array"},
      {"a skipped string above 64 MiB", with({key + gguf_u32(8) + gguf_u64(64 * kMiB + 1)}),
       "Suspicious GGUF metadata string"},
      {"a key above 16 MiB", with({gguf_u64(16 * kMiB + 1)}), "Suspicious GGUF string length"},
      {"a key cut short", with({gguf_u64(10) + "abc"}),
       "Incomplete GGUF metadata: failed to fill whole buffer"},
      {"a key that is not UTF-8", with({gguf_str("\xff\xfe") + gguf_u32(4) + gguf_u32(1)}),
       "Invalid GGUF metadata key"},
      {"value type 13", with({key + gguf_u32(13)}), "Unsupported GGUF metadata type 13"},
      {"an array of invalid elements", with({key + gguf_u32(9) + gguf_u32(77) + gguf_u64(1)}),
       "Unsupported GGUF metadata type 77"},
      {"a number cut short", with({gguf_str("a.block_count") + gguf_u32(4) + "\x01"}),
       "failed to fill whole buffer"},
      {"no layers", with({}), "GGUF declares no layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto geometry = read(c.bytes);
    ASSERT_FALSE(geometry);
    // The exact text matters: a key cut short reports "Incomplete GGUF metadata: " before the
    // cause, while a cut number or magic gives the bare cause.
    EXPECT_EQ(geometry.error(), c.error);
  }
}

TEST_F(GgufGeometryTest, TensorInfoRefusals) {
  struct Case {
    const char* name;
    std::string tensor;
    std::string error;
  };
  // The byte 0xC0 never occurs in valid UTF-8. The nine-dimension row stops after the count, so it
  // must be refused before any dimension is read; otherwise the error would be about the end of
  // the file.
  const Case cases[] = {
      {"a name that is not UTF-8", gguf_str("blk.\xc0.w") + gguf_u32(0) + gguf_u32(0) + gguf_u64(0),
       "Invalid GGUF tensor name"},
      {"nine dimensions", gguf_str("w") + gguf_u32(9), "Invalid GGUF tensor dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GgufBuilder file;
    // A valid block count keeps the "no layers" refusal out of play, leaving the tensor info as
    // the only cause.
    file.entries = {gguf_u32_entry("a.block_count", 1)};
    file.tensors = {c.tensor};
    const auto geometry = read(file.bytes());
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error(), c.error);
  }
}

TEST_F(GgufGeometryTest, LargestAcceptedCountsAndLengths) {
  // 100,000 entries, a 16 MiB key, a 4,000,000-element array skipped in one move, and a
  // 64 MiB string declared last whose bytes the file does not hold.
  GgufBuilder file;
  // Four entries follow, which brings the total to exactly 100,000. The filler repeats one key, so
  // duplicates must be accepted as well.
  file.entries.assign(100'000 - 4, gguf_u32_entry("x.y", 1));
  file.entries.push_back(gguf_u32_entry(std::string(16 * kMiB, 'k'), 1));
  file.entries.push_back(gguf_u32_entry("a.block_count", 3));
  file.entries.push_back(
      gguf_entry("a.big", 9, gguf_u32(0) + gguf_u64(4'000'000) + std::string(4'000'000, '\0')));
  // Has to stay last: skipping 64 MiB moves past the end of the file, and any entry after it could
  // not be read. There are no tensors either, so nothing more is needed from the file.
  file.entries.push_back(gguf_str("a.last") + gguf_u32(8) + gguf_u64(64 * kMiB));
  const auto geometry = read(file.bytes());
  ASSERT_TRUE(geometry) << geometry.error();
  EXPECT_EQ(geometry->layer_count, 3u);
}

TEST_F(GgufGeometryTest, TwoHundredThousandTensorsAreAccepted) {
  GgufBuilder file;
  file.entries = {gguf_u32_entry("a.block_count", 1)};
  // Exactly the limit; one more is refused in the table above. The infos are really present here,
  // so the whole list is parsed.
  file.tensors.assign(200'000, gguf_tensor("w", 0));
  const auto geometry = read(file.bytes());
  ASSERT_TRUE(geometry) << geometry.error();
}

TEST_F(GgufGeometryTest, DeeplyNestedArraysArePassedWithoutRecursion) {
  std::string nested;
  for (int depth = 0; depth < 200'000; ++depth) {
    // Each level adds an element type of 9 (array) and a count of 1, so it holds exactly one
    // further array. A reader that called itself for each level would need some 200,000 nested
    // calls.
    nested += gguf_u32(9) + gguf_u64(1);
  }
  // The innermost array has element type 4 (UINT32) and no elements, which ends the chain without
  // any payload.
  nested += gguf_u32(4) + gguf_u64(0);
  GgufBuilder file;
  // The block count comes after the nested value. Reading it as 1 proves that the skip consumed
  // exactly the right number of bytes.
  file.entries = {gguf_str("a.nested") + gguf_u32(9) + nested, gguf_u32_entry("a.block_count", 1)};
  const auto geometry = read(file.bytes());
  ASSERT_TRUE(geometry) << geometry.error();
  EXPECT_EQ(geometry->layer_count, 1u);
}

TEST_F(GgufGeometryTest, AMissingFileNamesTheLayoutStep) {
  const auto geometry = read_gguf_geometry(root() / "absent.gguf");
  ASSERT_FALSE(geometry);
  // The prefix tells which reader failed; the rest of the message is left open.
  EXPECT_EQ(geometry.error().rfind("Cannot inspect GGUF layout: ", 0), 0u) << geometry.error();
}

}  // namespace
}  // namespace vellumo::catalog
