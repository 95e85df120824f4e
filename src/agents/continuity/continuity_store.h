#pragma once
// ContinuityStore: the durable home of the continuity ledger, one file "<task id>.json" per task
// in one folder, and the one lock that serialises every read-modify-write of those files.
//
// Thread model: every operation blocks (it reads, writes and fsyncs under the lock); callers on
// the async run time hand it to the blocking pool. The lock has two layers, taken in this order:
// the in-process Guarded lock (a throw while it is held poisons it, and every later operation
// answers Io("poisoned lock: another task failed inside")), then an OS lock on the folder's lock
// file, so that a second Vellumo on the same folder waits for its turn instead of interleaving.
// Files are replaced whole through a staging file ".<id>-<pid>-<seq>.tmp" and a rename, so a
// reader sees the old content or the new one, never a torn file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "agents/continuity/continuity_error.h"
#include "agents/continuity/task.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "platform/files/file_lock.h"

namespace vellumo::agents {

class ContinuityStore;

// Proof that the store's lock is held: only ContinuityStore::locked makes one, for the span of
// its callback. load_task and save_task take it, since they never lock on their own.
class HeldStore {
 public:
  const ContinuityStore& store;

 private:
  friend class ContinuityStore;
  explicit HeldStore(const ContinuityStore& held) : store(held) {}
};

class ContinuityStore {
 public:
  // The lock's failure text, answered as Io once it is poisoned.
  static constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";
  // The OS lock's file in the folder (never a task file name).
  static constexpr std::string_view kLockFileName = "continuity.lock";

  // The folder is not created here; the first save creates it (0700).
  // REQUIRES: `clock` outlives the store.
  explicit ContinuityStore(std::filesystem::path folder, const Clock& clock = system_clock());
  ContinuityStore(const ContinuityStore&) = delete;
  ContinuityStore& operator=(const ContinuityStore&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Wall-clock milliseconds since the Unix epoch from the store's clock; 0 before the epoch.
  std::uint64_t now_ms() const { return clock_.wall_epoch_ms(); }

  // Runs `operation(const HeldStore&)`, which answers a ContinuityResult, under both layers of
  // the lock, releasing them on every path. `creates_folder`: the operation stores a new task,
  // so the folder is made first; otherwise a folder that does not exist yet is not locked (no
  // task file can be read in it, none is written). Answers the operation's result, Io with the
  // poisoned text, or Io when the folder or its lock file cannot be made or locked.
  template <class Operation>
  auto locked(bool creates_folder, Operation&& operation)
      -> std::invoke_result_t<Operation&, const HeldStore&>;

  // Test hook: poisons the in-process lock as a throw inside an operation would.
  void poison_for_testing() { lock_.poison_for_testing(); }

 private:
  // The OS lock of the folder; null when the folder does not exist and need not be made.
  ContinuityResult<std::unique_ptr<platform::FileLock>> lock_folder(bool creates_folder) const;

  // --- Constant after construction.
  const std::filesystem::path folder_;
  const Clock& clock_;
  // Guards no data of its own: holding it is the right to read and write the folder's task
  // files. Held for one whole operation (load, checks, save); never across an await.
  Guarded<std::monostate> lock_{std::string(kPoisonedText)};
};

// The process-wide counter behind the numbers of task ids and staging names: each call answers
// the next value (0 first).
std::uint64_t next_task_sequence();

// The path of task `id`'s file: Invalid("Invalid task ID") unless the id is 1 to 100 bytes of
// ASCII letters, digits, '-' and '_'.
ContinuityResult<std::filesystem::path> task_file_path(const ContinuityStore& store,
                                                       std::string_view id);

// The task stored under `id`: Invalid for a bad id, Missing without a file, Io with the
// system's reason when unreadable (a link at its name is not followed), Io("Corrupt task state:
// <reader's message>") when it is not a whole task. The file is never repaired or rewritten.
ContinuityResult<Task> load_task(const HeldStore& held, std::string_view id);

// Replaces the task's file with `task` (file form) through a new staging file, fsyncs it, renames
// it over the file and fsyncs the folder. Invalid for a bad task_id; Io with the system's reason
// otherwise, the previous file then being intact and the staging file removed.
ContinuityResult<void> save_task(const HeldStore& held, const Task& task);

// load_task under the store's lock.
ContinuityResult<Task> get_task(ContinuityStore& store, std::string_view id);

// The recoverable tasks: queued, ready, and running under an expired lease (now_ms() >=
// lease_until_ms), sorted by created_ms (stable: equal times keep the listing order). Only
// files named "task-*.json" that are regular files are read; staging files, other names,
// folders and links are skipped. No folder yet: an empty list. Any unreadable entry or file
// fails the whole listing with Io; a file that is not a whole task with Io("Corrupt task
// ledger: <reader's message>").
ContinuityResult<std::vector<Task>> list_tasks(ContinuityStore& store);

// One read-modify-write of task `id` under the store's lock: loads it, lets
// `change(Task&, now_ms)` check and change it (answering ContinuityResult<void>), and saves it.
// Answers the task as saved, or the first error (load, change or save), nothing being stored
// then. `now_ms` is read once, after the load.
template <class Change>
ContinuityResult<Task> update_task(ContinuityStore& store, std::string_view id, Change&& change) {
  return store.locked(false, [&](const HeldStore& held) -> ContinuityResult<Task> {
    auto task = load_task(held, id);
    if (!task) {
      return task;
    }
    if (auto changed = change(*task, held.store.now_ms()); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    if (auto saved = save_task(held, *task); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return task;
  });
}

template <class Operation>
auto ContinuityStore::locked(bool creates_folder, Operation&& operation)
    -> std::invoke_result_t<Operation&, const HeldStore&> {
  using Answer = std::invoke_result_t<Operation&, const HeldStore&>;
  auto outcome = lock_.with([&](std::monostate&) -> Answer {
    auto folder_lock = lock_folder(creates_folder);
    if (!folder_lock) {
      return std::unexpected(std::move(folder_lock.error()));
    }
    return operation(HeldStore(*this));
  });
  if (!outcome) {
    return std::unexpected(ContinuityError::Io(std::move(outcome.error())));
  }
  return std::move(*outcome);
}

}  // namespace vellumo::agents
