#include "platform/files/named_lock.h"

#include <windows.h>

#include <algorithm>

#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

// The lock is the existence of a named mutex: whoever creates it holds it, and it lives on
// while any process (the holder or a child given the handle) keeps a handle open. The handle is
// not inheritable: a child gets it only through ProcessSpec::inherit.
class MutexLock final : public NamedLock {
 public:
  explicit MutexLock(win32::UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  NativeHandle inheritable_handle() const override {
    return reinterpret_cast<NativeHandle>(mutex_.get());
  }

 private:
  win32::UniqueHandle mutex_;
};

bool allowed_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// A non-empty name of allowed characters, optionally in the session namespace "Local\".
bool is_valid_name(std::string_view name) {
  constexpr std::string_view session_namespace = "Local\\";
  if (name.starts_with(session_namespace)) {
    name.remove_prefix(session_namespace.size());
  }
  return !name.empty() && std::ranges::all_of(name, allowed_in_name);
}

// How often an existing mutex is asked for before the lock counts as held: a probe's handle
// lives far shorter than the 1 ms between attempts.
constexpr int kAcquireAttempts = 20;

}  // namespace

std::expected<std::unique_ptr<NamedLock>, NamedLockFailure> try_acquire_named_lock(
    const std::string& name) {
  if (!is_valid_name(name)) {
    return std::unexpected(NamedLockFailure{NamedLockError::failed, "Invalid lock name: " + name});
  }
  const std::wstring wide_name = win32::to_wide(name);
  // A probe keeps a released mutex in existence for the moment its handle is open, so an
  // existing mutex is asked again a few times before the lock counts as held.
  for (int attempt = 1;; ++attempt) {
    win32::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, wide_name.c_str()));
    if (!mutex) {
      return std::unexpected(NamedLockFailure{
          NamedLockError::failed, win32::last_error_text("Cannot create the lock " + name)});
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::make_unique<MutexLock>(std::move(mutex));
    }
    if (attempt == kAcquireAttempts) {
      return std::unexpected(
          NamedLockFailure{NamedLockError::busy, "Lock " + name + " is held by another process"});
    }
    mutex.reset();
    Sleep(1);
  }
}

std::expected<NamedLockProbe, std::string> probe_named_lock(const std::string& name) {
  if (!is_valid_name(name)) {
    return std::unexpected("Invalid lock name: " + name);
  }
  win32::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, win32::to_wide(name).c_str()));
  if (mutex) {
    return NamedLockProbe::held;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    return NamedLockProbe::free;
  }
  // The object exists but this user may not open it: someone holds it.
  if (error == ERROR_ACCESS_DENIED) {
    return NamedLockProbe::held;
  }
  return std::unexpected(win32::last_error_text("Cannot probe the lock " + name));
}

}  // namespace vellumo::platform
