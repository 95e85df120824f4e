/*
 * Edits a DSH profile, a YAML text, line by line so that one model's context and token limits
 * follow the given context size, and keeps the text of the other lines. patch_dsh_profile computes
 * a budget, splits the text, lets edit_model_entry and edit_policy record edits against the
 * unchanged lines, and applies them from the bottom up. Layouts the helpers do not recognise end
 * in a failure rather than a guess. write_dsh_profile wraps this with a backup and a replacement
 * by rename, and sync_dsh_client_profile calls it and logs the outcome.
 */
#include "engine/plan/dsh_client_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/inference_log/inference_log.h"
#include "core/model_id.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"
#include "platform/files/new_file.h"

namespace vellumo::engine {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kModelPlugin = "@deepseek-ai/dsh-llm-pi-ai";
constexpr std::string_view kCompactionPlugin = "@deepseek-ai/dsh-compaction-basic";

struct Line {
  std::string text;
  std::string end;  // "\r\n", "\n" or nothing
};

// Line indexes, `from` included and `to` excluded.
struct Range {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Replaces the lines from `start` up to but not including `end` with `lines`; equal bounds make it
// an insertion before `start`. The indexes refer to the lines before any edit is applied.
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::string> lines;
};

// Token amounts that budget_for derives from one context size: `output` goes to the model entry,
// the other three to the compaction policy.
struct Budget {
  std::uint64_t output = 0;
  std::uint64_t headroom = 0;
  std::uint64_t retain = 0;
  std::uint64_t policy_output = 0;
};

// Splits the context into parts after checking its range. For a context of 8192 and a limit of
// 16384, output is 8192/4 = 2048, headroom 6144/6 = 1024, retain (8192 - 2048 - 1024)/4 = 1280 and
// policy output 1280/2 = 640.
Result<Budget> budget_for(std::string_view model_id, std::uint64_t context, std::uint64_t limit) {
  if ((!core::validate_model_id(model_id) && model_id != "brambledex-lab") || limit == 0 ||
      context < 4096 || context > 1048576) {
    return fail("Invalid model budget");
  }
  Budget b;
  b.output = std::min({limit, context / 4, std::uint64_t{32768}});
  b.headroom = std::clamp<std::uint64_t>((context - b.output) / 6, 512, 8192);
  // At least 2048 tokens must remain beside output and headroom; this also keeps the unsigned
  // subtraction below from wrapping around.
  if (context - b.output < b.headroom + 2048) {
    return fail("Insufficient context pressure budget");
  }
  const auto rest = context - b.output - b.headroom;
  b.retain = std::clamp<std::uint64_t>(rest / 4, 512, 8192);
  b.policy_output = std::min<std::uint64_t>(b.retain / 2, 2048);
  return b;
}

std::size_t indent_of(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.size() : first;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Blank lines and comment lines are no content, so they neither end a block nor match a key,
// whatever their indent.
bool is_content(const Line& line) {
  const auto t = trimmed(line.text);
  return !t.empty() && t.front() != '#';
}

Result<std::vector<Line>> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view piece = text.substr(0, newline);
    Line line;
    if (newline != std::string_view::npos) {
      line.end = piece.ends_with('\r') ? "\r\n" : "\n";
      piece.remove_suffix(line.end.size() - 1);
      text.remove_prefix(newline + 1);
    } else {
      text = {};
    }
    // A CR still left here sits inside the line or ends a text that has no final newline; either
    // is refused.
    if (piece.find('\r') != std::string_view::npos) {
      return fail("Unsupported bare CR in profile");
    }
    // indent_of counts spaces alone, so a tab among the leading blanks would give a wrong depth.
    const auto lead = piece.substr(0, piece.find_first_not_of(" \t"));
    if (lead.find('\t') != std::string_view::npos) {
      return fail("Unsupported indentation");
    }
    line.text = std::string(piece);
    lines.push_back(std::move(line));
  }
  return lines;
}

// The value of `key` on `line` at exactly `indent`, its comment cut and quotes removed.
std::optional<std::string> profile_key_value(const Line& line, std::size_t indent,
                                             std::string_view key) {
  std::string_view text = line.text;
  // The indent test comes first: it proves the line is at least `indent` long, so the substr calls
  // stay in bounds. The colon test keeps `name` from matching `nameX:`.
  if (indent_of(text) != indent || !text.substr(indent).starts_with(key) ||
      text.substr(indent + key.size()).substr(0, 1) != ":") {
    return std::nullopt;
  }
  auto value = text.substr(indent + key.size() + 1);
  value = trimmed(value.substr(0, value.find(" #")));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// The lines of `range` that carry `key` at `indent`.
std::vector<std::size_t> key_lines(const std::vector<Line>& lines, Range range, std::size_t indent,
                                   std::string_view key) {
  std::vector<std::size_t> found;
  for (auto i = range.from; i < range.to; ++i) {
    if (is_content(lines[i]) && profile_key_value(lines[i], indent, key)) {
      found.push_back(i);
    }
  }
  return found;
}

// Absence is an empty optional, not a failure, so that the caller can add the key; two matches
// fail because the edit would have no clear target.
Result<std::optional<std::size_t>> find_unique_profile_key(const std::vector<Line>& lines,
                                                           Range range, std::size_t indent,
                                                           std::string_view key) {
  const auto found = key_lines(lines, range, indent, key);
  if (found.size() > 1) {
    return fail(fmt::format("Duplicate {}", key));
  }
  return found.empty() ? std::nullopt : std::optional(found.front());
}

// Gives the lines below the key up to the next content line indented no deeper than the key. A
// value on the key's own line, such as `config: {}`, is refused. A list written at its key's own
// indent leaves the block without content, which list_profile_items then rejects.
Result<Range> find_profile_block(const std::vector<Line>& lines, Range range, std::size_t indent,
                                 std::string_view key) {
  const auto found = key_lines(lines, range, indent, key);
  if (found.empty()) {
    return fail(fmt::format("Missing {}", key));
  }
  if (found.size() > 1) {
    return fail(fmt::format("Duplicate {}", key));
  }
  if (!profile_key_value(lines[found.front()], indent, key)->empty()) {
    return fail(fmt::format("Unsupported {} layout", key));
  }
  Range block{found.front() + 1, range.to};
  for (auto i = block.from; i < range.to; ++i) {
    if (is_content(lines[i]) && indent_of(lines[i].text) <= indent) {
      block.to = i;
      break;
    }
  }
  return block;
}

// The key carries the dash, as in `- id`, so a content line at `indent` must open an item with
// that key; an item that starts with another key fails the whole list. An item runs up to the next
// start, the last one to the end of the range.
Result<std::vector<Range>> list_profile_items(const std::vector<Line>& lines, Range range,
                                              std::size_t indent, std::string_view key) {
  std::vector<std::size_t> starts;
  for (auto i = range.from; i < range.to; ++i) {
    if (!is_content(lines[i]) || indent_of(lines[i].text) != indent) {
      continue;
    }
    if (!profile_key_value(lines[i], indent, key)) {
      return fail(fmt::format("Unsupported {} list", key));
    }
    starts.push_back(i);
  }
  if (starts.empty()) {
    return fail(fmt::format("Unsupported {} list", key));
  }
  std::vector<Range> items;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    items.push_back({starts[k], k + 1 < starts.size() ? starts[k + 1] : range.to});
  }
  return items;
}

// Finds the one `name` line at indent 2 with the wanted value, then walks up to the dash line at
// indent 0 that opens its item. The range returned starts below that dash line and ends before the
// next content line at indent 0.
Result<Range> find_plugin_item(const std::vector<Line>& lines, std::string_view name) {
  std::vector<std::size_t> found;
  for (const auto i : key_lines(lines, {0, lines.size()}, 2, "name")) {
    if (profile_key_value(lines[i], 2, "name") == name) {
      found.push_back(i);
    }
  }
  if (found.empty()) {
    return fail(fmt::format("Missing {}", name));
  }
  if (found.size() > 1) {
    return fail(fmt::format("Duplicate {}", name));
  }
  for (auto i = found.front(); i-- > 0;) {
    if (!is_content(lines[i]) || indent_of(lines[i].text) != 0) {
      continue;
    }
    if (!lines[i].text.starts_with("- ")) {
      return fail("Unsupported plugin item");
    }
    Range item{i + 1, lines.size()};
    for (auto j = found.front() + 1; j < lines.size(); ++j) {
      if (is_content(lines[j]) && indent_of(lines[j].text) == 0) {
        item.to = j;
        break;
      }
    }
    return item;
  }
  return fail("Missing plugin item");
}

// Where lines appended to `range` go: after its last content line.
std::size_t after_last_content(const std::vector<Line>& lines, Range range) {
  // Blank and comment lines at the end of the range stay below the insertion, so they keep
  // separating it from what follows.
  auto at = range.to;
  while (at > range.from && !is_content(lines[at - 1])) {
    --at;
  }
  return at;
}

// from_chars reads inf and nan as numbers, hence the isfinite test; it must also consume the whole
// text, so `8k` fails.
bool is_finite_number(std::string_view value) {
  double number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc{} && end == value.data() + value.size() && std::isfinite(number);
}

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Records the edits that give each key its value and changes no line itself. Missing keys are
// gathered into one insertion, in the order of `pairs`, and a key that already has the value gets
// no edit, which lets a second run find nothing to do.
Result<void> set_profile_keys(const std::vector<Line>& lines, Range range, std::size_t indent,
                              const KeyValues& pairs, std::vector<Edit>& edits) {
  const std::string pad(indent, ' ');
  std::vector<std::string> missing;
  for (const auto& [key, value] : pairs) {
    auto at = find_unique_profile_key(lines, range, indent, key);
    if (!at) {
      return fail(at.error());
    }
    if (!*at) {
      missing.push_back(pad + key + ": " + value);
      continue;
    }
    const auto current = *profile_key_value(lines[**at], indent, key);
    if (!is_finite_number(current)) {
      return fail(fmt::format("Unsupported numeric {}", key));
    }
    if (current != value) {
      const auto& text = lines[**at].text;
      const auto comment = text.find(" #");
      // Keeps a trailing comment: `maxTokens: 4096 # cap` with the value 16384 becomes `maxTokens:
      // 16384 # cap`.
      edits.push_back({**at,
                       **at + 1,
                       {pad + key + ": " + value +
                        (comment == std::string::npos ? "" : text.substr(comment))}});
    }
  }
  if (!missing.empty()) {
    const auto at = after_last_content(lines, range);
    edits.push_back({at, at, std::move(missing)});
  }
  return {};
}

// Takes the ending of the line at the insertion point, else that of the line before it, so
// inserted lines follow their neighbours; a plain newline is the last resort.
std::string chosen_line_end(const std::vector<Line>& lines, std::size_t start) {
  if (start < lines.size() && !lines[start].end.empty()) {
    return lines[start].end;
  }
  if (start > 0 && !lines[start - 1].end.empty()) {
    return lines[start - 1].end;
  }
  return "\n";
}

void apply_edit(std::vector<Line>& lines, const Edit& edit) {
  // As many lines in as out means replacement in place, which leaves the line endings alone.
  if (edit.lines.size() == edit.end - edit.start) {
    for (std::size_t i = 0; i < edit.lines.size(); ++i) {
      lines[edit.start + i].text = edit.lines[i];
    }
    return;
  }
  const auto end = chosen_line_end(lines, edit.start);
  std::vector<Line> inserted;
  for (const auto& text : edit.lines) {
    inserted.push_back({text, end});
  }
  // Appending after a last line without a newline: that line gets an ending so the new text does
  // not run into it, and the last new line gives up its own, so the file still ends without one.
  const bool at_unended_tail = edit.start == lines.size() && edit.start > 0 &&
                               lines[edit.start - 1].end.empty() && !inserted.empty();
  if (at_unended_tail) {
    lines[edit.start - 1].end = end;
    inserted.back().end.clear();
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(edit.start),
              lines.begin() + static_cast<std::ptrdiff_t>(edit.end));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(edit.start), inserted.begin(),
               inserted.end());
}

std::string quoted(std::string_view model_id) { return fmt::format("\"{}\"", model_id); }

// The model's entry on the local provider: its keys set, or the entry registered.
Result<void> edit_model_entry(const std::vector<Line>& lines, std::string_view model_id,
                              std::uint64_t context, const Budget& b, bool may_register,
                              std::vector<Edit>& edits) {
  // Each lookup runs inside the range found by the one before it, or passes its failure on, so
  // `local` ends up with the innermost range or the first failure.
  auto plugin = find_plugin_item(lines, kModelPlugin);
  auto config = plugin ? find_profile_block(lines, *plugin, 2, "config") : plugin;
  auto providers = config ? find_profile_block(lines, *config, 4, "providers") : config;
  auto local = providers ? find_profile_block(lines, *providers, 6, "local") : providers;
  if (!local) {
    return fail(local.error());
  }
  const auto url = key_lines(lines, *local, 8, "baseURL");
  if (url.size() != 1) {
    return fail(url.empty() ? "Missing baseURL" : "Duplicate baseURL");
  }
  const auto base = profile_key_value(lines[url.front()], 8, "baseURL");
  if (base != "http://127.0.0.1:11435/v1" && base != "http://127.0.0.1:11435/v1/") {
    return fail("Local provider does not point at Vellumo");
  }
  auto models = find_profile_block(lines, *local, 8, "models");
  auto entries = models ? list_profile_items(lines, *models, 10, "- id")
                        : Result<std::vector<Range>>(fail(models.error()));
  if (!entries) {
    return fail(entries.error());
  }
  std::optional<Range> active;
  for (const auto& entry : *entries) {
    if (profile_key_value(lines[entry.from], 10, "- id") == model_id) {
      if (active) {
        return fail("Duplicate active model");
      }
      active = entry;
    }
  }
  if (active) {
    return set_profile_keys(
        lines, *active, 12,
        {{"contextWindow", std::to_string(context)}, {"maxTokens", std::to_string(b.output)}},
        edits);
  }
  if (!may_register) {
    return fail("Active model is not registered in DSH; register it first");
  }
  // The indents written here repeat the depths searched above (10 for the item, 12 for its keys),
  // so that the next run finds the entry.
  const auto at = after_last_content(lines, *models);
  edits.push_back({at,
                   at,
                   {"          - id: " + quoted(model_id), "            name: " + quoted(model_id),
                    fmt::format("            contextWindow: {}", context),
                    fmt::format("            maxTokens: {}", b.output),
                    "            input:", "              - text"}});
  return {};
}

// The model's compaction policy under the local provider: its keys set, or the policy added.
Result<void> edit_policy(const std::vector<Line>& lines, std::string_view model_id, const Budget& b,
                         std::vector<Edit>& edits) {
  auto plugin = find_plugin_item(lines, kCompactionPlugin);
  auto config = plugin ? find_profile_block(lines, *plugin, 2, "config") : plugin;
  auto policies = config ? find_profile_block(lines, *config, 4, "modelPolicies") : config;
  auto items = policies ? list_profile_items(lines, *policies, 6, "- provider")
                        : Result<std::vector<Range>>(fail(policies.error()));
  if (!items) {
    return fail(items.error());
  }
  std::optional<Range> active;
  for (const auto& item : *items) {
    // Policies of other providers are skipped, but a local one must name its model, or it could
    // not be compared with the one sought.
    if (profile_key_value(lines[item.from], 6, "- provider") != "local") {
      continue;
    }
    auto model = find_unique_profile_key(lines, item, 8, "model");
    if (!model) {
      return fail(model.error());
    }
    if (!*model) {
      return fail("Local policy missing model");
    }
    if (profile_key_value(lines[**model], 8, "model") == model_id) {
      if (active) {
        return fail("Duplicate active compaction policy");
      }
      active = item;
    }
  }
  const KeyValues keys{{"thresholdRatio", "0.8"},
                       {"headroomTokens", std::to_string(b.headroom)},
                       {"retainTokens", std::to_string(b.retain)},
                       {"maxTokens", std::to_string(b.policy_output)},
                       {"compactionRetries", "2"},
                       {"maxOverflowRetries", "1"}};
  if (active) {
    return set_profile_keys(lines, *active, 8, keys, edits);
  }
  Edit added{.start = after_last_content(lines, *policies)};
  added.end = added.start;
  added.lines = {"      - provider: local", "        model: " + quoted(model_id)};
  for (const auto& [key, value] : keys) {
    added.lines.push_back("        " + key + ": " + value);
  }
  edits.push_back(std::move(added));
  return {};
}

// Binary mode keeps CR bytes, so line endings survive and two reads compare byte for byte. An
// empty file gives an empty text, since the failed insertion marks `bytes` and not `file`.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return file.bad() ? std::nullopt : std::optional(bytes.str());
}

Result<std::string> read_profile(const std::filesystem::path& path) {
  auto text = read_whole(path);
  if (!text) {
    return fail("Cannot read " + core::path_to_utf8_lossy(path));
  }
  return std::move(*text);
}

Result<void> create_with(const std::filesystem::path& path, std::string_view bytes) {
  auto created = platform::create_new_file(path, bytes);
  if (!created) {
    return fail(created.error().reason);
  }
  return {};
}

}  // namespace

Result<std::string> patch_dsh_profile(std::string_view text, std::string_view model_id,
                                      std::uint64_t context, std::uint64_t output_limit,
                                      bool may_register) {
  const auto budget = budget_for(model_id, context, output_limit);
  if (!budget) {
    return fail(budget.error());
  }
  // The mark is taken off before parsing, or it would count as text at the start of the first
  // line, and is put back at the end.
  const bool bom = text.starts_with(kBom);
  if (bom) {
    text.remove_prefix(kBom.size());
  }
  auto lines = split_lines(text);
  if (!lines) {
    return fail(lines.error());
  }
  std::vector<Edit> edits;
  // Both steps see the same unchanged lines, and a failure in either returns before any edit is
  // applied.
  if (auto model = edit_model_entry(*lines, model_id, context, *budget, may_register, edits);
      !model) {
    return fail(model.error());
  }
  if (auto policy = edit_policy(*lines, model_id, *budget, edits); !policy) {
    return fail(policy.error());
  }
  // Highest position first, so that an insertion does not shift lines another edit refers to: if
  // six lines went in at index 12 first, an edit meant for index 40 would find its line at 46.
  std::ranges::sort(edits, [](const Edit& a, const Edit& b) {
    return std::pair(a.start, a.end) > std::pair(b.start, b.end);
  });
  for (const auto& edit : edits) {
    apply_edit(*lines, edit);
  }
  std::string out(bom ? kBom : "");
  for (const auto& line : *lines) {
    out += line.text + line.end;
  }
  return out;
}

Result<bool> write_dsh_profile(const std::filesystem::path& path, std::string_view model_id,
                               std::uint64_t context, std::uint64_t output_limit,
                               bool may_register) {
  auto before = read_profile(path);
  if (!before) {
    return fail(before.error());
  }
  auto patched = patch_dsh_profile(*before, model_id, context, output_limit, may_register);
  if (!patched) {
    return fail(patched.error());
  }
  if (*patched == *before) {
    return false;
  }
  // Patching the result again must change nothing; registration is off here, so the entry has to
  // be found in the new text.
  if (patch_dsh_profile(*patched, model_id, context, output_limit, false) != *patched) {
    return fail("Non-idempotent profile edit");
  }
  const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto name = core::path_to_window_text(path.filename());
  if (!name) {
    return fail("Invalid profile filename");
  }
  const auto folder = path.parent_path();
  const auto backup = folder / core::path_from_utf8(fmt::format("{}.bak-vellumo-{}", *name, stamp));
  // The temporary file lies in the profile's own folder, so the rename does not have to move data
  // between volumes.
  const auto temp = folder / core::path_from_utf8(fmt::format("{}.tmp-vellumo-{}", *name, stamp));
  if (read_profile(path) != before) {
    return fail("Concurrent profile edit");
  }
  if (auto saved = create_with(backup, *before); !saved) {
    return fail(saved.error());
  }
  auto replaced = [&]() -> Result<void> {
    if (auto written = create_with(temp, *patched); !written) {
      return written;
    }
    // Read again just before the rename, to catch an edit made while the backup and the temporary
    // file were being written.
    if (read_profile(path) != before) {
      return fail("Concurrent profile edit");
    }
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    return error ? Result<void>(fail(error.message())) : Result<void>{};
  }();
  // Whichever step failed, the temporary file is removed and the backup stays; an error from the
  // removal is dropped so that the first cause is reported.
  if (!replaced) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(replaced.error());
  }
  return true;
}

// Best effort: the caller gets no result, a failed write becomes a warning in the log, and a
// missing or unchanged profile logs nothing.
void sync_dsh_client_profile(core::RuntimeState& state, const std::string& request_id,
                             std::string_view model_id, std::uint64_t context) {
  const auto profile_root = platform::user_profile_dir();
  if (platform::env_is_set("VELLUMO_NO_CLIENT_SYNC") || !profile_root) {
    return;
  }
  const auto path = *profile_root / ".dsh" / "profiles" / "desktop" / "dedeze.patch.yml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return;
  }
  const auto written = write_dsh_profile(path, model_id, context, 16384, true);
  if (!written) {
    core::push_inference_event(
        state, core::InferenceLogEntry::warning(
                   request_id, "client_sync",
                   fmt::format("DSH model policy not updated: {}; existing profile retained.",
                               written.error())));
  } else if (*written) {
    // The output figure repeats budget_for's formula for the limit of 16384 passed above, so the
    // two have to change together; a context of 131072 gives 32768, cut to 16384.
    core::push_inference_event(
        state, core::InferenceLogEntry(
                   request_id, core::LogLevel::info, "client_sync",
                   fmt::format("Synced DSH model {}: context {}, output {}, compaction policy. "
                               "Restart DSH to apply.",
                               model_id, context, std::min<std::uint64_t>(context / 4, 16384))));
  }
}

}  // namespace vellumo::engine
