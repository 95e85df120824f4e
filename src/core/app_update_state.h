#pragma once
// The self-update's records: the published status, the release a check found, and the managed
// state that holds both for the whole run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"

namespace vellumo::core {

// Where the self-update stands; each phase has one status word on the wire.
enum class UpdatePhase : std::uint8_t {
  idle,         // "idle": nothing happened since start-up
  checking,     // "checking": a check asks the update server
  up_to_date,   // "up_to_date": the server offers no newer release
  available,    // "available": a newer release exists, no verified installer of it on disk
  downloading,  // "downloading": its installer is being downloaded
  ready,        // "ready": a verified installer of it is in the update cache
  installing,   // "installing": the installer is about to be started
  error,        // "error": the last step failed
};

// The status word of `phase`.
std::string_view update_phase_name(UpdatePhase phase);

// The phase of a status word; none for any other text (compared exactly).
std::optional<UpdatePhase> parse_update_phase(std::string_view word);

// The self-update's status record, the payload of "app-update-status" and the answer of the
// update commands. JSON keys, in this order: "status", "currentVersion", "manual", "version",
// "notes", "pubDate", "downloaded", "contentLength", "percent", "error"; an absent optional is
// left out. The status word and the manual flag come first here so that a record reads
// {UpdatePhase::ready, false, ...}.
struct AppUpdateStatus {
  UpdatePhase status = UpdatePhase::idle;
  bool manual = false;          // the user asked for the check; false for all an install does
  std::string current_version;  // "currentVersion", the running release
  std::optional<std::string> version;           // the release that was found
  std::optional<std::string> notes;             // its release notes
  std::optional<std::string> pub_date;          // "pubDate", as the manifest wrote it
  std::optional<std::uint64_t> downloaded;      // bytes received, or the installer's size
  std::optional<std::uint64_t> content_length;  // "contentLength": announced length, or size
  std::optional<std::uint8_t> percent;          // 0..100, when the length is known and not 0
  std::optional<std::string> error;             // the failure text for the user

  bool operator==(const AppUpdateStatus&) const = default;
};

// A status with the given phase and flag, `current_version` the application's version and
// every optional field absent: the one way every status record starts.
AppUpdateStatus new_update_status(UpdatePhase status, bool manual);

// The release that a check found and that the install uses.
struct AppUpdateRelease {
  // What the self-update facility needs to download and verify the release; the key it is
  // verified against and the rest of the configuration are the facility's own settings.
  struct Handle {
    std::string download_url;   // https only
    std::string signature;      // the base64 of the minisign signature file
    std::string manifest_json;  // the manifest as the server sent it

    bool operator==(const Handle&) const = default;
  };

  Handle update;  // opaque to everything but the facility
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // the manifest's "pub_date" when it is a JSON string

  bool operator==(const AppUpdateRelease&) const = default;
};

// The two fields of the update state that change together, under one lock.
struct AppUpdateRecord {
  AppUpdateStatus last_status = new_update_status(UpdatePhase::idle, false);
  std::optional<AppUpdateRelease> release;  // none until a check finds a newer release
};

// How the application ends once the installer has started: the shell's own exit, delivered
// to its main thread. Answers false when it cannot be delivered (no event loop runs).
using ApplicationExit = std::function<bool()>;

// Self-update, created with status "idle", manual false, no release and not busy.
struct AppUpdateState {
  // 0 free, 1 a check runs, 2 an install runs; taken by compare-and-swap from 0, stored 0 by
  // the procedure that took it, on every path. Only zero and non-zero are told apart.
  std::atomic<std::uint8_t> busy{0};
  // The last published status and the remembered release; "Update state lock failed".
  Guarded<AppUpdateRecord> record{"Update state lock failed"};
  // Set by the shell's setup hook; empty (tools, tests without one) ends the process at once.
  Guarded<ApplicationExit> exit_application{"Application exit lock failed"};
};

}  // namespace vellumo::core
