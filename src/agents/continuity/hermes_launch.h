#pragma once
// How the supervisor starts the outside agent program Hermes for one resume: where Hermes
// lives, the conditions under which it may be started at all, and its fixed command line and
// environment. Hermes reports back only through its exit code and the continuity API.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::agents {

// The base URL Hermes is told to use for its model.
inline constexpr std::string_view kHermesBaseUrl = "http://127.0.0.1:18080/v1";

// HERMES_HOME when set (and not empty); else LOCALAPPDATA joined with "hermes"; else "hermes"
// in the user's private temporary folder. Empty when even that folder cannot be made safe.
std::filesystem::path hermes_home_dir();

// "<home>/bin/hermes.exe".
std::filesystem::path hermes_executable(const std::filesystem::path& home);

// What a resume needs before Hermes may start on a task.
struct HermesLaunchInputs {
  std::string_view workspace;         // the task's workspace, as stored
  const std::filesystem::path& home;  // hermes_home_dir()
  const std::filesystem::path& executable;
  std::string_view model;  // the loaded model's name
};

// True when, in this order: the workspace is an absolute path naming an existing folder; its
// canonical form can be computed; that form does not lie inside the canonical Hermes home
// (whole components compared; left out when the home has no canonical form); it or one of its
// ancestors holds an entry ".git" (file or folder); the model name holds a non-white-space
// character; the executable is an absolute path naming a regular file. Blocking (file
// queries).
bool hermes_can_resume(const HermesLaunchInputs& inputs);

// Hermes's arguments after the program, in their fixed order: a one-shot chat on the query
// file, streamed JSON output, the custom provider at kHermesBaseUrl with `model`, the workspace
// exactly as stored, 16 turns and a run budget of 900 s.
std::vector<std::string> hermes_arguments(const std::filesystem::path& query_file,
                                          std::string_view model, std::string_view workspace);

// The variables Hermes gets over the inherited environment: HERMES_HOME, and the task id and
// generation it is to continue (VELLUMO_CONTINUITY_RESUME_TASK_ID,
// VELLUMO_CONTINUITY_RESUME_GENERATION in decimal).
std::map<std::string, std::optional<std::string>> hermes_environment(
    const std::filesystem::path& home, std::string_view task_id, std::uint64_t generation);

}  // namespace vellumo::agents
