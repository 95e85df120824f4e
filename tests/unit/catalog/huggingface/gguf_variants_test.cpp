// The variants a repository tree offers: single files and complete shard sets, exactly what the
// model check of a downloaded file accepts.
#include "catalog/huggingface/gguf_variants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::catalog {
namespace {

// A variant as "path|quant|size|member,member".
std::string shown(const core::HfGgufVariant& variant) {
  // The size is the variant's own total, not a sum made here, so a wrong total shows up in the
  // compared text.
  std::string text = variant.path + "|" + variant.quant + "|" + std::to_string(variant.size_bytes);
  // The first member is set off by '|' and the later ones by ','. A variant without members would
  // end after its size.
  char separator = '|';
  for (const core::HfGgufFile& file : variant.files) {
    text += separator + file.path;
    separator = ',';
  }
  return text;
}

// Keeps the order in which the variants are returned, so comparing the texts checks the sorting
// too.
std::vector<std::string> shown(const std::vector<HfTreeEntry>& entries) {
  std::vector<std::string> texts;
  for (const auto& variant : group_gguf_variants(entries)) texts.push_back(shown(variant));
  return texts;
}

struct GroupingCase {
  std::string name;
  std::vector<HfTreeEntry> entries;
  // The expected texts in order; empty when nothing in the tree may be offered.
  std::vector<std::string> variants;
};

TEST(GgufVariants, GroupsCompleteSetsAndNeverOffersAShardAlone) {
  // A set is named after its first shard and sized by the sum, 10 + 20 + 30 = 60, whatever the
  // order in the tree. Shard 0, a shard above its total, a total of 257 and a total too large for
  // 64 bits give no variant. Folder and extension are part of a set's identity, case included:
  // "x-00002-of-00002.gguf" does not join the ".GgUf" set and, left alone, is dropped. Index and
  // total may differ in width, as in "1-of-02". Sorting uses the total, so two shards of 30 come
  // after single files of 50.
  const GroupingCase cases[] = {
      {"complete set",
       {{"m-Q4_K_M-00002-of-00003.gguf", 20},
        {"m-Q4_K_M-00001-of-00003.gguf", 10},
        {"m-Q4_K_M-00003-of-00003.gguf", 30}},
       {"m-Q4_K_M-00001-of-00003.gguf|Q4_K_M|60|m-Q4_K_M-00001-of-00003.gguf,"
        "m-Q4_K_M-00002-of-00003.gguf,m-Q4_K_M-00003-of-00003.gguf"}},
      {"missing shard drops the set",
       {{"m-Q4_K_M-00001-of-00003.gguf", 10}, {"m-Q4_K_M-00002-of-00003.gguf", 20}},
       {}},
      {"one-digit set",
       {{"m-1-of-2.gguf", 5}, {"m-2-of-2.gguf", 6}},
       {"m-1-of-2.gguf|GGUF|11|m-1-of-2.gguf,m-2-of-2.gguf"}},
      {"seven digits and mixed widths",
       {{"a-0000001-of-0000002.gguf", 1},
        {"a-0000002-of-0000002.gguf", 1},
        {"b-1-of-02.gguf", 2},
        {"b-2-of-02.gguf", 2}},
       {"a-0000001-of-0000002.gguf|GGUF|2|a-0000001-of-0000002.gguf,a-0000002-of-0000002.gguf",
        "b-1-of-02.gguf|GGUF|4|b-1-of-02.gguf,b-2-of-02.gguf"}},
      {"numbering the model check refuses",
       {{"z-00000-of-00002.gguf", 1},
        {"y-00003-of-00002.gguf", 1},
        {"x-00001-of-00257.gguf", 1},
        {"w-00001-of-99999999999999999999.gguf", 1}},
       {}},
      {"set of one",
       {{"m-00001-of-00001.gguf", 7}},
       {"m-00001-of-00001.gguf|GGUF|7|m-00001-of-00001.gguf"}},
      {"sub-folder",
       {{"Q8_0/m-Q8_0-00001-of-00002.gguf", 3},
        {"Q8_0/m-Q8_0-00002-of-00002.gguf", 4},
        {"m-Q8_0-00002-of-00002.gguf", 9}},
       {"Q8_0/m-Q8_0-00001-of-00002.gguf|Q8_0|7|Q8_0/m-Q8_0-00001-of-00002.gguf,"
        "Q8_0/m-Q8_0-00002-of-00002.gguf"}},
      {"upper-case and mixed-case extensions",
       {{"U-00001-of-00002.GGUF", 1},
        {"U-00002-of-00002.GGUF", 1},
        {"x-00001-of-00002.GgUf", 2},
        {"x-00002-of-00002.GgUf", 2},
        {"x-00002-of-00002.gguf", 2}},
       {"U-00001-of-00002.GGUF|GGUF|2|U-00001-of-00002.GGUF,U-00002-of-00002.GGUF",
        "x-00001-of-00002.GgUf|GGUF|4|x-00001-of-00002.GgUf,x-00002-of-00002.GgUf"}},
      {"other files, empty and unsafe ones",
       {{"README.md", 10},
        {"config.json", 10},
        {"empty.gguf", 0},
        {"../up.gguf", 10},
        {"ok.gguf", 10}},
       {"ok.gguf|GGUF|10|ok.gguf"}},
      {"a repeated path keeps the later entry",
       {{"m.gguf", 1}, {"m.gguf", 5}},
       {"m.gguf|GGUF|5|m.gguf"}},
      {"order by size, then path",
       {{"b-F16.gguf", 50},
        {"a-Q8_0.gguf", 50},
        {"big-00001-of-00002.gguf", 30},
        {"big-00002-of-00002.gguf", 30},
        {"small-Q2_K.gguf", 1}},
       {"small-Q2_K.gguf|Q2_K|1|small-Q2_K.gguf", "a-Q8_0.gguf|Q8_0|50|a-Q8_0.gguf",
        "b-F16.gguf|F16|50|b-F16.gguf",
        "big-00001-of-00002.gguf|GGUF|60|big-00001-of-00002.gguf,big-00002-of-00002.gguf"}},
  };
  for (const GroupingCase& c : cases) {
    EXPECT_EQ(shown(c.entries), c.variants) << c.name;
  }
}

TEST(GgufVariants, KeepsEachFilesHashForTheDownload) {
  // One shard has a digest and the other has none. Each must keep its own, with no digest borrowed
  // from its neighbour.
  const auto variants = group_gguf_variants(
      {{"m-1-of-2.gguf", 1, std::string(64, 'a')}, {"m-2-of-2.gguf", 1, std::nullopt}});
  // Stops here on a wrong count, because the next lines index into the first variant.
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].files[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(variants[0].files[1].sha256, std::nullopt);
}

TEST(GgufVariants, LabelsTheQuantisationOfTheFileName) {
  // The label is looked for in the file name and not in its folder, so "Q4_K_M/model.gguf" falls
  // back to "GGUF", as does the unlisted IQ2_XXS. Case is ignored and the answer is upper case.
  // Text straight after a label does not spoil it ("Q4_K_Mx"), "bf16" must not be taken for F16,
  // and of Q3_K_L and F32 in one name the answer is Q3_K_L.
  const std::pair<const char*, const char*> cases[] = {
      {"model-IQ4_XS.gguf", "IQ4_XS"}, {"model-bf16.gguf", "BF16"},
      {"model-f16.gguf", "F16"},       {"model-Q8_0.gguf", "Q8_0"},
      {"model-q4_k_m.gguf", "Q4_K_M"}, {"model-IQ2_XXS.gguf", "GGUF"},
      {"Q4_K_M/model.gguf", "GGUF"},   {"m-Q4_K_Mx.gguf", "Q4_K_M"},
      {"m-Q3_K_L-F32.gguf", "Q3_K_L"}, {"dir/m-IQ4_NL.gguf", "IQ4_NL"},
  };
  for (const auto& [path, label] : cases) {
    EXPECT_EQ(detect_quant_label(path), label) << path;
  }
}

}  // namespace
}  // namespace vellumo::catalog
