/*
 * Asks a Node.js script in the Lab whether an activation could go ahead, and reduces its exit
 * state and output to a status and a reason. The run first repeats the inspection of the build,
 * then proves the script's place, then starts it with a time limit; a failure at one step keeps
 * the later ones from happening. Stdout is interpreted after a clean exit and stderr after any
 * other. The output is compared with fixed values, and the only part of it that reaches the answer
 * is a reason code of limited length and alphabet.
 */
#include "catalog/lab/runtime_v110_lab_preflight.h"

#include <algorithm>

#include "base/json_strict.h"
#include "base/utf8.h"
#include "catalog/lab/lab_paths.h"
#include "catalog/lab/runtime_v110_lab_preview.h"
#include "core/settings/path_text.h"
#include "platform/process/find_on_path.h"
#include "platform/process/process.h"

namespace vellumo::catalog {

namespace {

namespace fs = std::filesystem;

// The most output the script may give, stdout and stderr together.
constexpr std::size_t kResponseLimit = 16 * 1024;
constexpr std::string_view kBlockedPrefix = "LAB_ACTIVATION_BLOCKED: ";
constexpr std::size_t kMaxReasonCode = 100;

// A non-negative JSON integer (the reader keeps 65536.0 a float and -1 a signed integer).
bool holds_integer(const nlohmann::json& plan, const char* key, std::uint64_t wanted) {
  const auto found = plan.find(key);
  return found != plan.end() && found->is_number_unsigned() &&
         found->get<std::uint64_t>() == wanted;
}

// T is deduced from `wanted`, so callers pass a std::string and not a literal, which would deduce
// a character array. The JSON type is tested before get(), because get() throws on a value of
// another type.
template <class T>
bool holds(const nlohmann::json& plan, const char* key, const T& wanted) {
  const auto found = plan.find(key);
  if (found == plan.end()) {
    return false;
  }
  if constexpr (std::is_same_v<T, bool>) {
    return found->is_boolean() && found->get<bool>() == wanted;
  } else {
    return found->is_string() && found->get<std::string>() == wanted;
  }
}

// Each key must be present with the right type and value. A plan that leaves out "readyToActivate"
// is refused just like one that sets it to true.
bool is_safe_plan(const nlohmann::json& plan) {
  return plan.is_object() && holds(plan, "candidateId", std::string(kV110CandidateId)) &&
         holds_integer(plan, "context", 65536) && holds_integer(plan, "parallel", 1) &&
         holds(plan, "host", std::string("127.0.0.1")) && holds_integer(plan, "port", 18081) &&
         holds(plan, "readyToActivate", false) && holds(plan, "dryRunOnly", true);
}

bool is_reason_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Result<LabActivationPreflight> read_eligible(std::string_view stdout_bytes) {
  auto plan = parse_strict(stdout_bytes);
  if (!plan) {
    return fail("Lab preflight returned invalid JSON");
  }
  if (!is_safe_plan(*plan)) {
    return fail("Lab preflight returned unsafe or unexpected parameters");
  }
  return LabActivationPreflight{.status = "eligible",
                                .reason = "HOST_GATES_PASSED_SEPARATE_APPROVAL_REQUIRED"};
}

Result<LabActivationPreflight> read_blocked(std::string_view stderr_bytes) {
  const std::string decoded = lossy_utf8(stderr_bytes);
  // `text` and `code` are views into `decoded`, so the code is copied into the record before this
  // function returns. For "LAB_ACTIVATION_BLOCKED: GPU_BUSY" and a line feed, trimming drops the
  // line feed and the code is "GPU_BUSY".
  const std::string_view text = trim_unicode_whitespace(decoded);
  if (text.size() < kBlockedPrefix.size() || !text.starts_with(kBlockedPrefix)) {
    return fail("Lab preflight command failed without a safe error code");
  }
  const std::string_view code = text.substr(kBlockedPrefix.size());
  if (code.empty() || code.size() > kMaxReasonCode ||
      !std::ranges::all_of(code, is_reason_code_char)) {
    return fail("Lab preflight returned an unrecognized error code");
  }
  return LabActivationPreflight{.status = "blocked", .reason = std::string(code)};
}

// The canonical Lab root and the canonical script inside it.
struct PreflightPlace {
  fs::path root;
  fs::path script;
};

Result<PreflightPlace> find_preflight_script() {
  const auto setting = lab_root_setting();
  if (!setting) {
    return fail("Lab root not configured for preflight");
  }
  auto root = canonical_path(*setting);
  if (!root) {
    return fail("Lab root inaccessible: " + root.error());
  }
  if (!is_isolated_lab_root(*root)) {
    return fail("Non-Lab activation preflight denied");
  }
  auto script = canonical_path(*root / "scripts" / "v110_lab_activation_cli.cjs");
  if (!script) {
    return fail("Lab CLI missing: " + script.error());
  }
  // The script's links are already resolved, so one that points out of the Lab root is caught by
  // its real location before Node.js is given it.
  if (!lies_inside(*root, *script) || !is_regular_file_path(*script)) {
    return fail("Lab preflight CLI escaped the isolated directory");
  }
  return PreflightPlace{.root = std::move(*root), .script = std::move(*script)};
}

}  // namespace

nlohmann::ordered_json lab_activation_preflight_json(const LabActivationPreflight& preflight) {
  nlohmann::ordered_json json;
  json["candidate_id"] = kV110CandidateId;
  json["status"] = preflight.status;
  json["reason"] = preflight.reason;
  // These three flags are constants and not taken from the record, so an "eligible" status can't
  // turn into permission to launch.
  json["dry_run_only"] = true;
  json["ready_to_launch"] = false;
  json["approved_for_activation"] = false;
  return json;
}

Result<LabActivationPreflight> read_lab_preflight_result(bool exit_succeeded,
                                                         std::string_view stdout_bytes,
                                                         std::string_view stderr_bytes) {
  // The two streams share one limit: 10 KiB of stdout with 7 KiB of stderr is refused, though
  // either would fit alone.
  if (stdout_bytes.size() + stderr_bytes.size() > kResponseLimit) {
    return fail("Lab preflight response exceeded size limit");
  }
  return exit_succeeded ? read_eligible(stdout_bytes) : read_blocked(stderr_bytes);
}

Result<LabActivationPreflight> run_lab_activation_preflight(const LabChecks& checks) {
  // Only success matters here and the inspection record is dropped. It comes first so that the
  // script isn't run for a build that fails its own checks.
  if (auto inspection = inspect_v110_lab_candidate(checks); !inspection) {
    return fail(inspection.error());
  }
  auto place = find_preflight_script();
  if (!place) {
    return fail(place.error());
  }
  // Only PATH is searched: never the application's or the working folder.
  const auto node = platform::find_on_path("node");
  if (!node) {
    return fail("Lab read-only preflight unavailable: node was not found on PATH");
  }
  platform::ProcessSpec spec{.program = *node, .args = {core::path_to_utf8_lossy(place->script)}};
  // An entry without a value removes the variable for the child, even when this process has it
  // set.
  spec.env.emplace(kLabApprovalVariable, std::nullopt);
  spec.working_dir = place->root;
  // The cap is one byte above the limit, 16385 against 16384. With equal numbers, output cut at
  // the cap would look like output that just fits.
  auto output =
      platform::run_hidden_command(std::move(spec), checks.preflight_run, kResponseLimit + 1);
  if (!output) {
    return fail("Lab read-only preflight unavailable: " + output.error().text);
  }
  if (output->timed_out) {
    return fail("Lab read-only preflight timed out");
  }
  // The signal is tested as well as the code, so a script ended by a signal doesn't count as a
  // success.
  return read_lab_preflight_result(output->status.code == 0 && !output->status.signal,
                                   output->stdout_bytes, output->stderr_bytes);
}

}  // namespace vellumo::catalog
