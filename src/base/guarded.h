#pragma once
// Guarded<T>: a value behind a lock that marks itself poisoned when an exception escapes while
// it is held. A poisoned lock refuses every later use with its failure text ("Config lock
// failed", ...), so the documented "<thing> lock failed" paths are real and testable.
//
// Rules for callers: hold a lock for one short read or write; never across an await, a child
// process or an HTTP call. Access returns std::expected: the callback's result, or the
// failure text when the lock is (or becomes) poisoned. The exception itself is not rethrown.
#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace vellumo {

namespace guarded_detail {

// Calls fn(value) and wraps its result; an escaping exception poisons the lock.
template <class Fn, class V>
auto call_poisoning(std::atomic<bool>& poisoned, const std::string& failure, Fn&& fn, V& value)
    -> std::expected<std::invoke_result_t<Fn, V&>, std::string> {
  using R = std::invoke_result_t<Fn, V&>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<Fn>(fn), value);
      return {};
    } else {
      return std::invoke(std::forward<Fn>(fn), value);
    }
  } catch (...) {
    poisoned.store(true, std::memory_order_release);
    return std::unexpected(failure);
  }
}

}  // namespace guarded_detail

// Exclusive lock (a mutex).
template <class T>
class Guarded {
 public:
  explicit Guarded(std::string failure_text, T value = T{})
      : failure_(std::move(failure_text)), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, std::string> {
    std::lock_guard lock(mu_);
    if (poisoned_.load(std::memory_order_acquire)) {
      return std::unexpected(failure_);
    }
    return guarded_detail::call_poisoning(poisoned_, failure_, std::forward<Fn>(fn), value_);
  }

  // A copy of the value.
  std::expected<T, std::string> get() {
    return with([](T& v) { return v; });
  }
  // Replaces the value.
  std::expected<void, std::string> set(T value) {
    return with([&](T& v) { v = std::move(value); });
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& failure_text() const { return failure_; }
  // Test hook: makes every later use fail as after an escaped exception.
  void poison_for_testing() { poisoned_.store(true, std::memory_order_release); }

 private:
  const std::string failure_;   // constant after construction
  std::atomic<bool> poisoned_{false};
  std::mutex mu_;
  T value_;                     // guarded by mu_
};

// Read-write lock: many readers or one writer.
template <class T>
class SharedGuarded {
 public:
  explicit SharedGuarded(std::string failure_text, T value = T{})
      : failure_(std::move(failure_text)), value_(std::move(value)) {}
  SharedGuarded(const SharedGuarded&) = delete;
  SharedGuarded& operator=(const SharedGuarded&) = delete;

  // Runs fn(const T&) under a shared lock.
  template <class Fn>
  auto read(Fn&& fn) const -> std::expected<std::invoke_result_t<Fn, const T&>, std::string> {
    std::shared_lock lock(mu_);
    if (poisoned_.load(std::memory_order_acquire)) {
      return std::unexpected(failure_);
    }
    return guarded_detail::call_poisoning(poisoned_, failure_, std::forward<Fn>(fn), value_);
  }

  // Runs fn(T&) under the exclusive lock.
  template <class Fn>
  auto write(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, std::string> {
    std::unique_lock lock(mu_);
    if (poisoned_.load(std::memory_order_acquire)) {
      return std::unexpected(failure_);
    }
    return guarded_detail::call_poisoning(poisoned_, failure_, std::forward<Fn>(fn), value_);
  }

  std::expected<T, std::string> get() const {
    return read([](const T& v) { return v; });
  }
  std::expected<void, std::string> set(T value) {
    return write([&](T& v) { v = std::move(value); });
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& failure_text() const { return failure_; }
  void poison_for_testing() { poisoned_.store(true, std::memory_order_release); }

 private:
  const std::string failure_;   // constant after construction
  mutable std::atomic<bool> poisoned_{false};
  mutable std::shared_mutex mu_;
  T value_;                     // guarded by mu_
};

}  // namespace vellumo
