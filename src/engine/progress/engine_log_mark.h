#pragma once
// Where the engine log ended when an archive continuation started, so that the continuation
// reads only what the engine wrote after that point.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace vellumo::engine {

// The length of the engine log plus one (saturating): the BrambleDex runner's log when
// `brambledex`, else llama-server's log (engine_log_path). The largest 64-bit value when the
// log's length cannot be read. Blocking file metadata read; any thread.
std::uint64_t engine_log_mark(bool brambledex);

// The start of an archive continuation: a one-shot function that stores engine_log_mark in
// `mark` and then answers what `next()` answers (the continuation built from its remaining
// inputs). What the continuation does with the mark is its own business.
// REQUIRES: the function is called at most once.
template <class Next>
auto mark_engine_log_and_continue(bool brambledex, std::shared_ptr<std::atomic<std::uint64_t>> mark,
                                  Next next) {
  return [brambledex, mark = std::move(mark), next = std::move(next)]() mutable {
    mark->store(engine_log_mark(brambledex));
    return std::move(next)();
  };
}

}  // namespace vellumo::engine
