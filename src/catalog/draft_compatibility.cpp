/*
 * Decides from metadata alone whether two GGUF files share a tokenizer.
 * compare_draft_with_target() refuses equal paths before reading anything, then reads both files
 * and stops at the first compared key that is missing or different. The BOS id is looked at last
 * and only selects the note; it cannot turn the pair down.
 */
#include "catalog/draft_compatibility.h"

#include <array>
#include <vector>

#include "base/plus_decimal.h"
#include "catalog/gguf_tokenizer_metadata.h"
#include "core/ascii_case.h"
#include "core/settings/path_text.h"

namespace vellumo::catalog {

namespace {

// The order decides which key a mismatch names. kTokensKey has to stay in this list, because the
// vocabulary size is later read without a check for its presence.
constexpr std::array<std::string_view, 7> kComparedKeys{
    "general.architecture",       "tokenizer.ggml.model",  "tokenizer.ggml.pre",
    "tokenizer.ggml.tokens",      "tokenizer.ggml.merges", "tokenizer.ggml.token_type",
    "tokenizer.ggml.eos_token_id"};
constexpr std::string_view kBosKey = "tokenizer.ggml.bos_token_id";
constexpr std::string_view kTokensKey = "tokenizer.ggml.tokens";
constexpr const char* kMatchNote =
    "Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not "
    "guaranteed.";
constexpr const char* kBosNote =
    "Vocabulary/merges/EOS match. BOS metadata differs or is absent in the draft. llama.cpp "
    "must validate runtime handling; test before enabling in production.";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A path text as its components: the drive (lower-cased) or a UNC marker, whether it is
// rooted, then the names between separators without empty and "." names.
std::vector<std::string> lexical_components(std::string_view path) {
  // "C:\models\.\a.gguf" and "c:/models//a.gguf" both become "c:", "/", "models", "a.gguf". A ".."
  // name is kept as it stands, so "a/../b" differs from "b".
  std::vector<std::string> parts;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    parts.push_back({core::ascii_lower(path[0]), ':'});
    path.remove_prefix(2);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // The two separators stay in `path`, so the rooted marker follows as well: "//server/x" starts
    // with "//" and "/", while "/server/x" starts with "/" alone.
    parts.emplace_back("//");
  }
  if (!path.empty() && is_separator(path.front())) {
    parts.emplace_back("/");
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) {
      ++end;
    }
    const auto name = path.substr(start, end - start);
    if (!name.empty() && name != ".") {
      parts.emplace_back(name);
    }
    // Stepping over the separator also ends the loop: after the last name, end is path.size() and
    // start becomes one more.
    start = end + 1;
  }
  return parts;
}

// The number before the first ":" of an array fingerprint (the whole text without one).
std::uint64_t vocabulary_size(std::string_view text) {
  // "32000:ab" gives 32000. Without a colon find() returns npos and substr() takes the whole text;
  // text that does not parse gives 0.
  return parse_plus_decimal(text.substr(0, text.find(':'))).value_or(0);
}

}  // namespace

nlohmann::ordered_json draft_compatibility_json(const DraftCompatibility& answer) {
  // ordered_json writes keys in insertion order, so the order of these assignments is the order in
  // the answer.
  nlohmann::ordered_json json;
  json["compatible"] = answer.compatible;
  json["warning"] = answer.warning;
  json["tokens"] = answer.tokens;
  return json;
}

bool same_lexical_path(std::string_view a, std::string_view b) {
  return lexical_components(a) == lexical_components(b);
}

Result<DraftCompatibility> compare_draft_with_target(std::string_view target_path,
                                                     std::string_view draft_path) {
  if (same_lexical_path(target_path, draft_path)) {
    return fail("The draft model must differ from the target model.");
  }
  const auto target = read_gguf_tokenizer_metadata(core::path_from_utf8(target_path));
  if (!target) {
    return fail(target.error());
  }
  const auto draft = read_gguf_tokenizer_metadata(core::path_from_utf8(draft_path));
  if (!draft) {
    return fail(draft.error());
  }
  for (const auto key : kComparedKeys) {
    const auto in_target = target->find(std::string(key));
    const auto in_draft = draft->find(std::string(key));
    // A key missing from both files is refused too, since equality could not be shown.
    if (in_target == target->end() || in_draft == draft->end() ||
        in_target->second != in_draft->second) {
      return fail("Draft tokenizer mismatch: " + std::string(key) +
                  ". Leave speculative decoding off.");
    }
  }
  const auto target_bos = target->find(std::string(kBosKey));
  const auto draft_bos = draft->find(std::string(kBosKey));
  // Unlike the compared keys, a BOS id absent from both files counts as a match; absent from just
  // one, it selects kBosNote.
  const bool bos_absent = target_bos == target->end() && draft_bos == draft->end();
  const bool bos_equal = target_bos != target->end() && draft_bos != draft->end() &&
                         target_bos->second == draft_bos->second;
  return DraftCompatibility{.compatible = true,
                            .warning = bos_absent || bos_equal ? kMatchNote : kBosNote,
                            .tokens = vocabulary_size(target->at(std::string(kTokensKey)))};
}

}  // namespace vellumo::catalog
