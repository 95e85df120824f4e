/*
 * Recognises identifier-shaped words in message texts and finds the older turns that share such
 * words with the newest one. Text is cut into tokens, trimmed, tested by shape and gathered in
 * sorted sets. The lenient path stops filling a set at the limit, while the strict path lets it
 * grow one past the limit so that the overflow can be seen. extract_recall_references reads the
 * latest turn first and then the candidate older turns, charging both to one ScanBudget.
 */
#include "context/recall/recall_references.h"

#include <algorithm>
#include <map>

#include "agents/message_text.h"
#include "base/saturating.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

// Marks hold a token together in the middle but are trimmed at its ends: "./src/a.cpp:" is one
// token and becomes "src/a.cpp".
constexpr std::string_view kMarks = "-./:\\_";
constexpr std::size_t kShortestReference = 4;
constexpr std::size_t kLongestReference = 240;
// Older turns that make a strict extraction ambiguous, and the turns a bounded one answers.
constexpr std::size_t kAmbiguousTurns = 9;
constexpr std::size_t kBoundedTurns = 8;

// These are plain ASCII ranges, independent of the locale. A byte of a multi-byte UTF-8 character
// passes none of the tests, so it ends a token.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }
bool is_mark(char c) { return kMarks.find(c) != std::string_view::npos; }
bool is_token_char(char c) { return is_letter(c) || is_digit(c) || is_mark(c); }

// Calls `visit` with each token of `text` in order while it answers true.
template <class Visit>
void for_each_token(std::string_view text, Visit visit) {
  std::size_t start = 0;
  // The extra step at text.size() acts as a separator, so a token that reaches the end of the text
  // is still visited. Adjacent separators leave `at` equal to `start` and yield no empty token.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && is_token_char(text[at])) continue;
    if (at > start && !visit(text.substr(start, at - start))) return;
    start = at + 1;
  }
}

// The trimmed references of `text` in order, while `visit` answers true.
template <class Visit>
void for_each_reference(std::string_view text, Visit visit) {
  for_each_token(text, [&](std::string_view token) {
    const std::string_view trimmed = trim_reference_token(token);
    // A token that is no reference counts as true, so only `visit` can end the scan.
    return !is_recall_reference(trimmed) || visit(trimmed);
  });
}

// The byte count of every text one extraction visits; a text is scanned only while the count
// stays within the limit.
class ScanBudget {
 public:
  // Adds `text` to the count; whether it may still be scanned.
  bool admit(std::string_view text) {
    // The sum saturates, so it can't wrap round to a small value and open the budget again. A
    // refused text stays in the count, hence later texts are refused too.
    used_ = saturating_add(used_, text.size());
    return used_ <= kRecallScanLimit;
  }
  bool exceeded() const { return used_ > kRecallScanLimit; }

 private:
  std::uint64_t used_ = 0;
};

// Stops right after the insertion that brings the set to 33. That one surplus member is how the
// callers tell too many references from exactly 32, so the test must stay after the insertion.
// Duplicates don't change the size.
void insert_strict(std::string_view text, RecallReferenceSet& set) {
  for_each_reference(text, [&](std::string_view reference) {
    set.emplace(reference);
    return set.size() <= kRecallReferenceLimit;
  });
}

// The latest turn's references: the user message's own (`own`) first, then those of the
// newest following messages, tool results passed over.
RecallReferenceSet latest_references_bounded(std::span<const json> messages, std::size_t latest,
                                             ScanBudget& budget, RecallReferenceSet& own) {
  for_each_message_text(messages[latest], [&](std::string_view text) {
    if (budget.admit(text)) insert_recall_references(text, own);
  });
  // Starting from a copy of `own` gives the user's references their places before the replies
  // compete for the rest.
  RecallReferenceSet references = own;
  // Runs from the end of the conversation back towards the user message, so when places run out
  // the oldest replies lose. With 30 own references, only the two first new ones met on this walk
  // get in.
  for (std::size_t at = messages.size() - 1; at > latest; --at) {
    if (agents::has_role(messages[at], "tool")) continue;
    for_each_message_text(messages[at], [&](std::string_view text) {
      if (budget.admit(text)) insert_recall_references(text, references);
    });
  }
  return references;
}

RecallReferenceSet latest_references_strict(std::span<const json> messages, std::size_t latest,
                                            ScanBudget& budget) {
  RecallReferenceSet references;
  for (std::size_t at = latest; at < messages.size(); ++at) {
    if (agents::has_role(messages[at], "tool")) continue;
    for_each_message_text(messages[at], [&](std::string_view text) {
      // The budget is charged before the set size is looked at, so texts that come after the set
      // overflowed still count towards the scan limit.
      if (budget.admit(text) && references.size() <= kRecallReferenceLimit) {
        insert_strict(text, references);
      }
    });
  }
  return references;
}

// The references of `wanted` that the messages [from, to) mention.
RecallReferenceSet matched_references(std::span<const json> messages, std::size_t from,
                                      std::size_t to, const RecallReferenceSet& wanted,
                                      ScanBudget& budget) {
  RecallReferenceSet matched;
  // There is no role filter here: tool results of an older turn can match, though those of the
  // latest turn supply no references.
  for (std::size_t at = from; at < to; ++at) {
    for_each_message_text(messages[at], [&](std::string_view text) {
      if (!budget.admit(text)) return;
      for_each_reference(text, [&](std::string_view reference) {
        // Only members of `wanted` are copied, so the result is a subset of it and a word repeated
        // in the turn counts once.
        if (const auto found = wanted.find(reference); found != wanted.end())
          matched.insert(*found);
        return true;
      });
    });
  }
  return matched;
}

std::size_t shared_count(const RecallReferenceSet& a, const RecallReferenceSet& b) {
  return static_cast<std::size_t>(std::ranges::count_if(
      a, [&](const std::string& reference) { return b.contains(reference); }));
}

// The best kBoundedTurns of the matched turns, in ascending order of their starts.
std::vector<std::uint64_t> best_turns(const std::map<std::uint64_t, RecallReferenceSet>& matched,
                                      const RecallReferenceSet& own) {
  struct Ranked {
    std::size_t shared;
    std::size_t matches;
    std::uint64_t start;
  };
  std::vector<Ranked> ranked;
  for (const auto& [start, references] : matched) {
    ranked.push_back({shared_count(references, own), references.size(), start});
  }
  // With {shared, matches, start}, the turns {1, 3, 4}, {2, 2, 8} and {1, 3, 12} rank as 8, 12, 4.
  // Starts are distinct map keys, so no tie remains and the outcome is the same on each run.
  std::ranges::sort(ranked, [](const Ranked& a, const Ranked& b) {
    if (a.shared != b.shared) return a.shared > b.shared;
    if (a.matches != b.matches) return a.matches > b.matches;
    return a.start > b.start;
  });
  ranked.resize(std::min(ranked.size(), kBoundedTurns));
  std::vector<std::uint64_t> starts;
  for (const Ranked& turn : ranked) starts.push_back(turn.start);
  // The ranking order is dropped again because select_context_window_with_recall does a binary
  // search in the answer.
  std::ranges::sort(starts);
  return starts;
}

}  // namespace

std::string_view debug_form(RecallReferenceError error) {
  switch (error) {
    case RecallReferenceError::MissingHistory:
      return "MissingHistory";
    case RecallReferenceError::ScanLimit:
      return "ScanLimit";
    case RecallReferenceError::TooManyReferences:
      return "TooManyReferences";
    case RecallReferenceError::AmbiguousHistory:
      return "AmbiguousHistory";
  }
  return "Unknown";
}

// A token made of marks alone, such as "--", gives an empty view. Otherwise the result points into
// the storage of `token` and lives no longer than that.
std::string_view trim_reference_token(std::string_view token) {
  const auto first = token.find_first_not_of(kMarks);
  if (first == std::string_view::npos) return {};
  const auto last = token.find_last_not_of(kMarks);
  return token.substr(first, last - first + 1);
}

bool is_recall_reference(std::string_view token) {
  const std::string_view t = trim_reference_token(token);
  if (t.size() < kShortestReference || t.size() > kLongestReference) return false;
  if (!std::ranges::any_of(t, is_letter)) return false;
  if (t.find_first_of("/\\_") != std::string_view::npos) return true;
  // Two full stops in a row close only this branch: "wait..what" fails in the end, but
  // "wait..what2" passes on its digit below.
  if (t.find('.') != std::string_view::npos && t.find("..") == std::string_view::npos) return true;
  if (std::ranges::any_of(t, is_digit)) return true;
  // Leaving out the first character keeps ordinary capitalised words away: "Hello" fails, while
  // "readFile" and "ReadFile" pass.
  return std::ranges::any_of(t, is_lower) && std::ranges::any_of(t.substr(1), is_upper);
}

void insert_recall_references(std::string_view text, RecallReferenceSet& set) {
  for_each_reference(text, [&](std::string_view reference) {
    // The room is checked before the insertion, unlike in insert_strict, so a set already filled
    // by an earlier text makes this call a no-op.
    if (set.size() >= kRecallReferenceLimit) return false;
    set.emplace(reference);
    return true;
  });
}

Result<RecallReferenceSet> collect_recall_references(std::string_view text) {
  if (text.size() > kRecallScanLimit) return std::unexpected("Recall query too large");
  RecallReferenceSet set;
  insert_recall_references(text, set);
  return set;
}

Result<RecallReferenceSet> collect_recall_references_strict(std::string_view text) {
  if (text.size() > kRecallScanLimit) return std::unexpected("Recall query too large");
  RecallReferenceSet set;
  insert_strict(text, set);
  if (set.size() > kRecallReferenceLimit) return std::unexpected("Too many recall references");
  return set;
}

bool mentions_recall_reference(std::span<const json> messages, const RecallReferenceSet& set) {
  if (set.empty()) return false;
  bool mentioned = false;
  for (const json& message : messages) {
    for_each_message_text(message, [&](std::string_view text) {
      // for_each_message_text can't be stopped from its callback, so after a match the other texts
      // of the message are skipped here. Without this a later text would overwrite the flag.
      if (mentioned) return;
      for_each_reference(text, [&](std::string_view reference) {
        mentioned = set.contains(reference);
        return !mentioned;
      });
    });
    if (mentioned) return true;
  }
  return false;
}

std::vector<std::uint64_t> collect_user_message_indices(std::span<const json> messages) {
  std::vector<std::uint64_t> indices;
  for (std::uint64_t at = 0; at < messages.size(); ++at) {
    if (agents::has_role(messages[at], "user")) indices.push_back(at);
  }
  return indices;
}

// Parts of an unexpected shape are passed over without an error, and a message that is no object
// has no texts. The views handed to `visit` borrow from `message`.
void for_each_message_text(const json& message,
                           const std::function<void(std::string_view)>& visit) {
  if (!message.is_object()) return;
  if (const auto content = message.find("content"); content != message.end()) {
    if (content->is_string()) visit(content->get_ref<const std::string&>());
    if (content->is_array()) {
      for (const json& part : *content) {
        const auto text = part.is_object() ? part.find("text") : part.end();
        if (text != part.end() && text->is_string()) visit(text->get_ref<const std::string&>());
      }
    }
  }
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return;
  static const json::json_pointer kArguments("/function/arguments");
  for (const json& call : *calls) {
    // The pointer lookup answers false when a step of the path is absent, so the `at` below finds
    // its value.
    if (!call.is_object() || !call.contains(kArguments)) continue;
    const json& arguments = call.at(kArguments);
    if (arguments.is_string()) visit(arguments.get_ref<const std::string&>());
  }
}

std::expected<std::vector<std::uint64_t>, RecallReferenceError> extract_recall_references(
    const json& body, bool bounded) {
  const auto found = body.is_object() ? body.find("messages") : body.end();
  if (found == body.end() || !found->is_array()) {
    return std::unexpected(RecallReferenceError::MissingHistory);
  }
  const std::span<const json> messages = found->get_ref<const json::array_t&>();
  const std::vector<std::uint64_t> users = collect_user_message_indices(messages);
  if (users.empty()) return std::unexpected(RecallReferenceError::MissingHistory);
  ScanBudget budget;
  RecallReferenceSet own;
  const RecallReferenceSet references =
      bounded ? latest_references_bounded(messages, users.back(), budget, own)
              : latest_references_strict(messages, users.back(), budget);
  // Tested before the reference count, so a turn that breaks both limits reports ScanLimit.
  if (budget.exceeded()) return std::unexpected(RecallReferenceError::ScanLimit);
  if (references.size() > kRecallReferenceLimit) {
    return std::unexpected(RecallReferenceError::TooManyReferences);
  }
  if (references.empty() || users.size() < 4) return std::vector<std::uint64_t>{};
  std::map<std::uint64_t, RecallReferenceSet> matched;
  // With 6 user messages k runs over 1, 2 and 3: the first turn and the last two are left out, and
  // users[k + 1] exists. Adding 3 on the left avoids an unsigned subtraction.
  for (std::size_t k = 1; k + 3 <= users.size(); ++k) {
    RecallReferenceSet turn =
        matched_references(messages, users[k], users[k + 1], references, budget);
    if (!turn.empty()) matched.emplace(users[k], std::move(turn));
    if (budget.exceeded()) return std::unexpected(RecallReferenceError::ScanLimit);
    // Strict mode gives up at the ninth match without reading further turns; bounded mode reads
    // on, since the ranking needs all matches.
    if (!bounded && matched.size() >= kAmbiguousTurns) {
      return std::unexpected(RecallReferenceError::AmbiguousHistory);
    }
  }
  // With eight matches or fewer there is nothing to cut, so the map's ascending keys are answered
  // as they stand.
  if (bounded && matched.size() >= kAmbiguousTurns) return best_turns(matched, own);
  std::vector<std::uint64_t> starts;
  for (const auto& entry : matched) starts.push_back(entry.first);
  return starts;
}

}  // namespace vellumo::context
