/*
 * Checks a configuration against a help text and only then writes the argument list. Each option
 * is looked up as a declared line; the chosen mode and type are then searched for in the word that
 * follows their option on that line. The parsing helpers work on views into the text they are
 * given, so that text must outlive their answers. The first check that fails decides the error.
 */
#include "catalog/lab/lab_launch_args.h"

#include <algorithm>

namespace vellumo::catalog {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

// The white-space-separated words of `line`.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = line.find_first_not_of(kWhiteSpace);
  while (at != std::string_view::npos) {
    // A word that runs to the end of the line has no white space after it; min() turns that npos
    // into the line's size, and the next search then ends the loop.
    const std::size_t end = std::min(line.find_first_of(kWhiteSpace, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(kWhiteSpace, end);
  }
  return words;
}

std::string_view without_trailing_commas(std::string_view word) {
  while (word.ends_with(',')) {
    word.remove_suffix(1);
  }
  return word;
}

// In "-c, --ctx-size N  context size" the words "-c" and "--ctx-size" are tested, and the scan
// stops at "N". An option that is merely mentioned in a description is therefore not taken as
// declared.
bool declares(std::string_view line, std::string_view option) {
  const std::size_t start = line.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos || line[start] != '-') {
    return false;
  }
  for (std::string_view word : words_of(line)) {
    if (!word.starts_with('-')) {
      return false;
    }
    if (without_trailing_commas(word) == option) {
      return true;
    }
  }
  return false;
}

// The word after the first word of `line` that is `option` (trailing commas removed).
std::optional<std::string_view> value_word_after(std::string_view line, std::string_view option) {
  const std::vector<std::string_view> words = words_of(line);
  const auto found = std::ranges::find_if(
      words, [&](std::string_view word) { return without_trailing_commas(word) == option; });
  if (found == words.end() || found + 1 == words.end()) {
    return std::nullopt;
  }
  // The value list has to be a single word: "--flash-attn [on|off|auto]" gives the whole list, but
  // "[on | off]" would give just "[", which lists no mode.
  return without_trailing_commas(*(found + 1));
}

// Whether `wanted` is one of the pieces of `list` split at `separator`.
bool lists(std::string_view list, char separator, std::string_view wanted) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(list.find(separator, at), list.size());
    // Pieces are compared whole, so "draft-dflash" is not found in a list that holds only
    // "draft-dflash2".
    if (list.substr(at, end - at) == wanted) {
      return true;
    }
    if (end == list.size()) {
      return false;
    }
    at = end + 1;
  }
}

bool flash_attn_listed(std::string_view line, std::string_view mode) {
  const auto word = value_word_after(line, "--flash-attn");
  return word && word->size() >= 2 && word->starts_with('[') && word->ends_with(']') &&
         lists(word->substr(1, word->size() - 2), '|', mode);
}

bool spec_type_listed(std::string_view line, std::string_view type) {
  const auto word = value_word_after(line, "--spec-type");
  return word && lists(*word, ',', type);
}

template <class Names, class Value>
std::string_view name_of(const Names& names, Value value) {
  // The search result is used without an end test, so every enumerator needs a row in its name
  // table; add both together.
  return std::ranges::find(names, value, &Names::value_type::first)->second;
}

}  // namespace

std::optional<std::string> find_declared_option_line(std::string_view help,
                                                     std::string_view option) {
  std::size_t at = 0;
  // `at` may equal the size: substr() accepts that and gives an empty last line, after which `at`
  // passes the end and the loop stops. An empty help text takes this path too.
  while (at <= help.size()) {
    const std::size_t end = std::min(help.find('\n', at), help.size());
    std::string_view line = help.substr(at, end - at);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (declares(line, option)) {
      return std::string(line);
    }
    at = end + 1;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> build_v110_launch_args(std::string_view help,
                                                        const LabLaunchConfig& config) {
  if (config.context == 0) {
    return fail("context must be greater than zero");
  }
  // All five options are confirmed before a value is looked at. The two lookups further down are
  // dereferenced without a test and depend on this loop having found the same lines.
  for (std::string_view option :
       {"--ctx-size", "--cache-ram", "--cache-reuse", "--flash-attn", "--spec-type"}) {
    if (!find_declared_option_line(help, option)) {
      return fail("llama.cpp v1.1.0 is missing required option: " + std::string(option));
    }
  }
  const std::string_view mode = name_of(kFlashAttnNames, config.flash_attn);
  // The optional returned here lives until the end of the whole condition, so the views taken into
  // its string stay valid during the call.
  if (!flash_attn_listed(*find_declared_option_line(help, "--flash-attn"), mode)) {
    return fail("unsupported Flash Attention option: " + std::string(mode));
  }
  const std::string_view type = name_of(kSpecTypeNames, config.spec_type);
  if (!spec_type_listed(*find_declared_option_line(help, "--spec-type"), type)) {
    return fail("unsupported speculative option: " + std::string(type));
  }
  // Relies on the order of the enumerators: a type placed from draft_simple on is refused here,
  // one placed before it is let through. A draft type that the help does not list has already
  // failed with the "unsupported" text.
  if (config.spec_type >= SpecType::draft_simple) {
    return fail("draft-model validation required before enabling " + std::string(type));
  }
  return std::vector<std::string>{"--ctx-size",    std::to_string(config.context),
                                  "--cache-ram",   std::to_string(config.cache_ram),
                                  "--cache-reuse", std::to_string(config.cache_reuse),
                                  "--flash-attn",  std::string(mode),
                                  "--spec-type",   std::string(type)};
}

}  // namespace vellumo::catalog
