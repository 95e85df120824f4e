#include "agents/continuity/resume_query.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/files/directory_entries.h"
#include "platform/files/new_file.h"

namespace vellumo::agents {

namespace fs = std::filesystem;

namespace {

void append_section(std::string& text, std::string_view heading, std::string_view value) {
  fmt::format_to(std::back_inserter(text), "\n{}\n{}\n", heading, value);
}

void append_list(std::string& text, std::string_view heading,
                 const std::vector<std::string>& items) {
  if (items.empty()) {
    return;
  }
  fmt::format_to(std::back_inserter(text), "\n{}\n", heading);
  for (const auto& item : items) {
    fmt::format_to(std::back_inserter(text), "- {}\n", item);
  }
}

bool is_stale_query(const platform::DirectoryEntry& entry, fs::file_time_type now) {
  if (entry.kind != platform::EntryKind::file || entry.path.extension() != ".txt") {
    return false;
  }
  std::error_code error;
  const auto written = fs::last_write_time(entry.path, error);
  return !error && written <= now && now - written >= kResumeQueryMaxAge;
}

}  // namespace

fs::path resume_query_dir(const fs::path& store_folder) { return store_folder / "resume-queries"; }

fs::path resume_query_path(const fs::path& query_dir, std::string_view task_id,
                           std::uint64_t generation) {
  return query_dir / fmt::format("{}-gen-{}.txt", task_id, generation);
}

std::string resume_query_text(const Task& task) {
  std::string text = fmt::format(
      "Vellumo supervised continuation.\nTask ID: {}\nResume generation: {}\n"
      "This is a continuation of an existing user task, NOT a fresh request.\n"
      "Do not repeat external effects without checking evidence. If the previous result is "
      "uncertain, stop safely and report it.\n",
      task.task_id, task.generation);
  append_section(text, "ORIGINAL OBJECTIVE:", task.objective);
  append_section(text, "CURRENT CHECKPOINT:", task.summary);
  append_section(text, "NEXT ACTION:", task.next_action);
  append_list(text, "CONSTRAINTS:", task.constraints);
  append_list(text, "ACCEPTANCE CRITERIA:", task.acceptance_criteria);
  for (const auto& receipt : task.effects) {
    fmt::format_to(std::back_inserter(text), "\nPREVIOUS EXTERNAL EFFECT {} [{}], evidence: {}\n",
                   receipt.key, receipt.status, receipt.evidence_ref.value_or("none"));
  }
  text +=
      "\nExecute only the next safe step. Use the original workspace. Verify before claiming "
      "completion. Leave evidence to the Continuity hooks. Do not retry risky tool actions if "
      "their outcome is unknown.\n";
  return text;
}

Result<void> write_resume_query(const fs::path& query_dir, const fs::path& path,
                                const std::string& text) {
  std::error_code error;
  fs::create_directories(query_dir, error);
  if (error) {
    return fail(fmt::format("Cannot create {}: {}", query_dir.string(), error.message()));
  }
  auto written = platform::create_new_file(path, text);
  if (!written) {
    if (written.error().step != platform::NewFileStep::create) {
      fs::remove(path, error);  // ours, but not whole: no run reads it
    }
    return fail(fmt::format("Cannot write {}: {}", path.string(), written.error().reason));
  }
  return {};
}

void prune_resume_queries(const fs::path& query_dir) {
  const auto now = fs::file_time_type::clock::now();
  (void)platform::for_each_directory_entry(query_dir, [now](const platform::DirectoryEntry& entry) {
    if (is_stale_query(entry, now)) {
      std::error_code ignored;
      fs::remove(entry.path, ignored);
    }
    return platform::ListingStep::next;
  });
}

}  // namespace vellumo::agents
