// The draft/target tokenizer comparison on GGUF files written by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/draft_compatibility.h"
#include "catalog/draft_compatibility_command.h"
#include "catalog/gguf_tokenizer_metadata.h"
#include "core/settings/path_text.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

using testing::gguf_entry;
using testing::gguf_str;
using testing::gguf_string_entry;
using testing::gguf_strings_entry;
using testing::gguf_u32;
using testing::gguf_u32_entry;
using testing::gguf_u64;
using testing::GgufBuilder;

// The metadata of a small Qwen-style tokenizer; `tokens` replaces the vocabulary and
// `extra` adds entries at the end.
std::vector<std::string> tokenizer(std::vector<std::string> tokens = {"<s>", "a", "b"},
                                   std::vector<std::string> extra = {}) {
  // Order matters here, because tests edit the list by position: index 2 is the pre-tokenizer,
  // index 3 the vocabulary and the last entry the EOS id. In the hand-built array entry, 9 is the
  // GGUF array type, followed by element type 5 (INT32), a count of 2 and the values 1 and 3.
  std::vector<std::string> entries = {
      gguf_string_entry("general.architecture", "qwen2"),
      gguf_string_entry("tokenizer.ggml.model", "gpt2"),
      gguf_string_entry("tokenizer.ggml.pre", "qwen2"),
      gguf_strings_entry("tokenizer.ggml.tokens", tokens),
      gguf_strings_entry("tokenizer.ggml.merges", {"a b"}),
      gguf_entry("tokenizer.ggml.token_type", 9,
                 gguf_u32(5) + gguf_u64(2) + gguf_u32(1) + gguf_u32(3)),
      gguf_u32_entry("tokenizer.ggml.eos_token_id", 2)};
  // Appending lets an extra entry repeat a key that is already present. The architecture case
  // depends on this: the file then holds "qwen2" followed by "llama", and the later value must be
  // the one compared.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

class DraftCompatibilityTest : public testing::TempAppDataTest {
 protected:
  // Returns the path as UTF-8 text because the comparison and the window command take strings,
  // while the metadata reader needs it turned back into a path. Table loops pass the same name for
  // each case, so they rely on the new content replacing the old.
  std::string write(const std::string& name, std::vector<std::string> entries) {
    GgufBuilder file;
    file.entries = std::move(entries);
    const auto path = root() / name;
    testing::write_text(path, file.bytes());
    return core::path_to_utf8_lossy(path);
  }
};

TEST_F(DraftCompatibilityTest, VerdictsTable) {
  const std::string kMatch =
      "Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not "
      "guaranteed.";
  // Expected when only BOS differs. That verdict is still a success, so the text is a warning
  // carried in the answer and not an error.
  const std::string kBos =
      "Vocabulary/merges/EOS match. BOS metadata differs or is absent in the draft. llama.cpp "
      "must validate runtime handling; test before enabling in production.";
  struct Case {
    const char* name;
    std::vector<std::string> target;
    std::vector<std::string> draft;
    std::string answer;  // the note, or the error text
    // Zero marks a case that must be refused, which also decides whether `answer` is read as error
    // or note. A successful comparison with zero tokens therefore cannot be a row here and has its
    // own test below.
    std::uint64_t tokens;
  };
  // Both sides of the case get this same list. Absence in both files is still expected to be a
  // mismatch, so a missing pre-tokenizer never counts as equal.
  auto without_pre = tokenizer();
  without_pre.erase(without_pre.begin() + 2);
  // Type 11 is INT64, so the id 2 takes eight bytes here and four in the UINT32 entry. The
  // expected match shows that ids are compared by value, not by stored type or width.
  auto eos_int64 = tokenizer();
  eos_int64.back() = gguf_entry("tokenizer.ggml.eos_token_id", 11, gguf_u64(2));
  const std::string bos = gguf_u32_entry("tokenizer.ggml.bos_token_id", 1);
  // The reordered vocabulary holds the same three strings, yet must be refused: "a" is token 1 in
  // the target and token 0 in the draft, so equal ids would mean different text.
  const Case cases[] = {
      {"identical tokenizers", tokenizer(), tokenizer(), kMatch, 3},
      {"EOS as UINT32 and as INT64", tokenizer(), eos_int64, kMatch, 3},
      {"BOS in the target only", tokenizer({"<s>", "a", "b"}, {bos}), tokenizer(), kBos, 3},
      {"BOS equal in both", tokenizer({"<s>", "a", "b"}, {bos}),
       tokenizer({"<s>", "a", "b"}, {bos}), kMatch, 3},
      {"no pre-tokenizer in either", without_pre, without_pre,
       "Draft tokenizer mismatch: tokenizer.ggml.pre. Leave speculative decoding off.", 0},
      {"the same tokens in another order", tokenizer(), tokenizer({"a", "<s>", "b"}),
       "Draft tokenizer mismatch: tokenizer.ggml.tokens. Leave speculative decoding off.", 0},
      {"another architecture", tokenizer(),
       tokenizer({"<s>", "a", "b"}, {gguf_string_entry("general.architecture", "llama")}),
       "Draft tokenizer mismatch: general.architecture. Leave speculative decoding off.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict =
        compare_draft_with_target(write("target.gguf", c.target), write("draft.gguf", c.draft));
    if (c.tokens == 0) {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), c.answer);
      continue;
    }
    ASSERT_TRUE(verdict) << verdict.error();
    // The first field is true for the BOS case as well; only the note tells it apart from a full
    // match. The token count is the vocabulary size, 3 for "<s>", "a" and "b".
    EXPECT_EQ(*verdict, (DraftCompatibility{true, c.answer, c.tokens}));
  }
}

TEST_F(DraftCompatibilityTest, TokensAsAStringThatIsNotANumberGiveZero) {
  auto target = tokenizer();
  target[3] = gguf_string_entry("tokenizer.ggml.tokens", "many");
  auto draft = tokenizer();
  // Both files need the identical entry. With the array left in the draft, the vocabularies would
  // differ and the comparison would be refused before the token count could be seen.
  draft[3] = target[3];
  const auto verdict = compare_draft_with_target(write("t.gguf", target), write("d.gguf", draft));
  ASSERT_TRUE(verdict) << verdict.error();
  // The value "many" has no count to parse, and the expected result is a successful verdict with 0
  // tokens instead of an error.
  EXPECT_EQ(verdict->tokens, 0u);
}

TEST_F(DraftCompatibilityTest, SamePathTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The rows fix what counts as the same text: either slash separates, repeated separators and "."
  // pieces drop out, and the drive letter ignores case. Folder names keep their case, and a
  // leading separator is significant, so "/models/m.gguf" and "models/m.gguf" differ.
  const Case cases[] = {
      {"C:\\models\\m.gguf", "C:\\models\\m.gguf", true},
      {"C:\\models\\m.gguf", "C:/models//./m.gguf", true},
      {"c:\\models\\m.gguf", "C:\\models\\m.gguf", true},
      {"C:\\Models\\m.gguf", "C:\\models\\m.gguf", false},
      {"/models/m.gguf", "models/m.gguf", false},
      {"\\\\server\\share\\m.gguf", "//server/share/m.gguf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_lexical_path(c.a, c.b), c.same);
  }
  // Neither file is written by the test, so getting this message and not an open error shows that
  // the path check runs before the files are read. Both texts reduce to the same path once the
  // slashes are treated alike.
  const auto verdict = compare_draft_with_target("/x/m.gguf", "\\x\\m.gguf");
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "The draft model must differ from the target model.");
}

TEST_F(DraftCompatibilityTest, TokenizerReaderTexts) {
  // Type 5 is INT32 and type 7 is BOOL. The first "tokenizer.ggml.model" value ends in a byte that
  // is not valid UTF-8; it must neither fail the read nor survive, since a second entry repeats
  // the key.
  const auto metadata = read_gguf_tokenizer_metadata(core::path_from_utf8(
      write("t.gguf", {gguf_entry("tokenizer.ggml.eos_token_id", 5, gguf_u32(0xFFFFFFFF)),
                       gguf_entry("tokenizer.ggml.bos_token_id", 7, "\x01"),
                       gguf_string_entry("tokenizer.ggml.model", "gpt2\xff"),
                       gguf_string_entry("tokenizer.ggml.model", "llama")})));
  ASSERT_TRUE(metadata) << metadata.error();
  // Integers come back as hexadecimal text of their bits, so an INT32 of -1 reads "ffffffff" and
  // not "-1". The true BOOL reads "1", and of the two model entries the later one stays.
  EXPECT_EQ(*metadata, (TokenizerMetadata{{"tokenizer.ggml.bos_token_id", "1"},
                                          {"tokenizer.ggml.eos_token_id", "ffffffff"},
                                          {"tokenizer.ggml.model", "llama"}}));
}

TEST_F(DraftCompatibilityTest, TokenizerReaderRefusals) {
  struct Case {
    const char* name;
    std::string entry;
    std::string error;
  };
  const std::string key = gguf_str("other.key");
  // No element bytes follow the counts, so each refusal has to come from the declared type or
  // count alone. The size limit holds for keys unrelated to the tokenizer too, and a nested array
  // is refused even with zero elements.
  const Case cases[] = {
      {"an unrelated array of 2,000,001", key + gguf_u32(9) + gguf_u32(0) + gguf_u64(2'000'001),
       "Suspicious GGUF tokenizer array"},
      {"an array of arrays", key + gguf_u32(9) + gguf_u32(9) + gguf_u64(0),
       "Unsupported GGUF array element type"},
      {"type 13", key + gguf_u32(13), "Unsupported GGUF scalar metadata type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto metadata =
        read_gguf_tokenizer_metadata(core::path_from_utf8(write("t.gguf", {c.entry})));
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error(), c.error);
  }
  const auto missing = read_gguf_tokenizer_metadata(root() / "absent.gguf");
  ASSERT_FALSE(missing);
  // Only the start of the message is compared, because what follows it is not fixed by this test.
  EXPECT_EQ(missing.error().rfind("Cannot open draft/target GGUF: ", 0), 0u);
}

TEST_F(DraftCompatibilityTest, WindowCommand) {
  const auto target = write("target.gguf", tokenizer());
  const auto draft = write("draft.gguf", tokenizer());
  const auto answer = check_draft_compatibility({{"modelPath", target}, {"draftModelPath", draft}});
  ASSERT_TRUE(answer) << answer.error();
  // Comparing the dumped text fixes the order of the fields as well as their values: "warning"
  // comes before "tokens", which alphabetical key order would reverse.
  EXPECT_EQ(answer->dump(), std::string(R"({"compatible":true,"warning":")") +
                                "Tokenizer vocabulary, merges and special token IDs match. "
                                "Runtime speedup is not guaranteed." +
                                R"(","tokens":3})");
  const auto missing = core::path_to_utf8_lossy(root() / "absent.gguf");
  const auto refused =
      check_draft_compatibility({{"modelPath", missing}, {"draftModelPath", draft}});
  ASSERT_FALSE(refused);
  // This wording differs from the reader's own "Cannot open draft/target GGUF: ", so callers of
  // the command see a message that names the target path.
  EXPECT_TRUE(refused.error().starts_with("Cannot read GGUF model " + missing)) << refused.error();
  // Leaving out the key must fail at argument parsing, with a text that names both the argument
  // and the command.
  const auto no_draft = check_draft_compatibility({{"modelPath", target}});
  ASSERT_FALSE(no_draft);
  EXPECT_EQ(no_draft.error(),
            "invalid args `draftModelPath` for command `check_draft_compatibility`: command "
            "check_draft_compatibility missing required key draftModelPath");
}

}  // namespace
}  // namespace vellumo::catalog
