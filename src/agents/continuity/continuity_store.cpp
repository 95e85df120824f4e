/*
 * Keeps each task as one JSON file and reads, lists and replaces those files. Public operations
 * enter through ContinuityStore::locked, which calls lock_folder and then passes a HeldStore to
 * the callback; load_task and save_task demand that token and take no lock themselves. Ids are
 * checked while the path is built, before a task file is touched. Expected failures come back as
 * ContinuityError values, with the system's reason kept in the text.
 */
#include "agents/continuity/continuity_store.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "platform/files/durable_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/no_follow_read.h"
#include "platform/files/private_folder.h"

namespace vellumo::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxTaskIdBytes = 100;
constexpr std::string_view kListedPrefix = "task-";
constexpr std::string_view kTaskSuffix = ".json";

// Shared by every store in the process, hence atomic. It restarts at 0 with each process, so
// staging names also carry the process id.
std::atomic<std::uint64_t> task_sequence{0};

// Letters, digits, '-' and '_' leave no way to write a dot or a path separator, so an id always
// names a file directly in the folder.
bool is_valid_task_id(std::string_view id) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  return !id.empty() && id.size() <= kMaxTaskIdBytes && std::ranges::all_of(id, allowed);
}

// ".<id>-<pid>-<seq>.tmp": the staging file of one save.
std::string staging_name(std::string_view id) {
  // The leading dot and the .tmp ending keep a leftover staging file out of the listing and apart
  // from every task file name.
  return "." + std::string(id) + "-" + std::to_string(platform::process_id()) + "-" +
         std::to_string(next_task_sequence()) + ".tmp";
}

// Narrower than the id rule: a task with id "abc" can be loaded by id, but its file is not listed.
bool is_listed_name(const fs::path& name) {
  const std::string text = name.string();
  return is_valid_utf8(text) && text.starts_with(kListedPrefix) && text.ends_with(kTaskSuffix);
}

// The lease end itself counts as expired: with lease_until_ms 5000 a running task is recoverable
// at 5000 but not at 4999.
bool is_recoverable(const Task& task, std::uint64_t now) {
  return task.status == TaskStatus::queued || task.status == TaskStatus::ready ||
         (task.status == TaskStatus::running && now >= task.lease_until_ms);
}

// Reads and keeps the recoverable task of one listed file.
ContinuityResult<void> collect_task(const fs::path& path, std::uint64_t now,
                                    std::vector<Task>& tasks) {
  // The caller's file type check is a separate, earlier step, so the read itself must also refuse
  // to follow a link.
  auto bytes = platform::read_file_no_follow(path);
  if (!bytes) {
    return io_error(std::move(bytes.error().reason));
  }
  auto task = task_from_file_bytes(*bytes);
  if (!task) {
    return io_error("Corrupt task ledger: " + task.error().message);
  }
  if (is_recoverable(*task, now)) {
    tasks.push_back(std::move(*task));
  }
  return {};
}

ContinuityResult<std::vector<Task>> read_recoverable_tasks(const ContinuityStore& store) {
  std::error_code error;
  fs::directory_iterator entries(store.folder(), error);
  if (error) {
    return io_error(error.message());
  }
  std::vector<Task> tasks;
  // Read once, so that all leases in one listing are judged at the same instant.
  const std::uint64_t now = store.now_ms();
  // A failed step leaves the iterator at its end with `error` set, which ends the loop.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path& path = entries->path();
    if (!is_listed_name(path.filename())) {
      continue;
    }
    // Looks at the entry itself, not at a link's target, so a link to a regular file is skipped.
    const auto status = entries->symlink_status(error);
    if (error) {
      return io_error(error.message());
    }
    if (!fs::is_regular_file(status)) {
      continue;
    }
    if (auto kept = collect_task(path, now, tasks); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  // Tells a failed step from a normal end; without it a listing cut short would pass as complete.
  if (error) {
    return io_error(error.message());
  }
  // Directory order is unspecified, so creation time is what gives the listing its order.
  std::ranges::stable_sort(tasks, {}, &Task::created_ms);
  return tasks;
}

}  // namespace

ContinuityStore::ContinuityStore(fs::path folder, const Clock& clock)
    : folder_(std::move(folder)), clock_(clock) {}

// A null lock is a success, not an error: locked tests only for an error and still runs the
// operation. On an absent folder a load then answers Missing, and update_task stops before it
// would save.
ContinuityResult<std::unique_ptr<platform::FileLock>> ContinuityStore::lock_folder(
    bool creates_folder) const {
  if (creates_folder) {
    if (auto made = platform::create_private_folders(folder_); !made) {
      return io_error(std::move(made.error()));
    }
  } else {
    std::error_code error;
    if (!fs::is_directory(folder_, error)) {
      return nullptr;
    }
  }
  auto lock = platform::lock_file(folder_ / kLockFileName);
  if (!lock) {
    return io_error(std::move(lock.error()));
  }
  return std::move(*lock);
}

std::uint64_t next_task_sequence() { return task_sequence.fetch_add(1); }

ContinuityResult<fs::path> task_file_path(const ContinuityStore& store, std::string_view id) {
  if (!is_valid_task_id(id)) {
    return invalid("Invalid task ID");
  }
  return store.folder() / (std::string(id) + std::string(kTaskSuffix));
}

ContinuityResult<Task> load_task(const HeldStore& held, std::string_view id) {
  auto path = task_file_path(held.store, id);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  auto bytes = platform::read_file_no_follow(*path);
  if (!bytes) {
    // Absence is learned from the read itself, without a prior existence test whose answer could
    // be out of date by then.
    if (bytes.error().kind == platform::FileReadError::missing) {
      return std::unexpected(ContinuityError::Missing());
    }
    return io_error(std::move(bytes.error().reason));
  }
  auto task = task_from_file_bytes(*bytes);
  if (!task) {
    return io_error("Corrupt task state: " + task.error().message);
  }
  return std::move(*task);
}

ContinuityResult<void> save_task(const HeldStore& held, const Task& task) {
  if (auto made = platform::create_private_folders(held.store.folder()); !made) {
    return io_error(std::move(made.error()));
  }
  auto path = task_file_path(held.store, task.task_id);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  // The staging file gets a fresh number on each save, so two saves of one task never share a
  // name.
  auto written =
      platform::write_file_durably(*path, task_file_bytes(task), staging_name(task.task_id));
  if (!written) {
    return io_error(std::move(written.error()));
  }
  return {};
}

ContinuityResult<Task> get_task(ContinuityStore& store, std::string_view id) {
  return store.locked(false, [&](const HeldStore& held) { return load_task(held, id); });
}

ContinuityResult<std::vector<Task>> list_tasks(ContinuityStore& store) {
  return store.locked(false, [&](const HeldStore& held) -> ContinuityResult<std::vector<Task>> {
    std::error_code error;
    // locked runs this callback even without a folder, and opening the iterator would then fail
    // with Io instead of giving an empty list.
    if (!fs::is_directory(held.store.folder(), error)) {
      return std::vector<Task>{};
    }
    return read_recoverable_tasks(held.store);
  });
}

}  // namespace vellumo::agents
