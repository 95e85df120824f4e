// The runtime Lab on a temporary "Vellumo-VersionedRuntime-Lab" with test pins and stub builds
// (shell scripts, which record each run): the exact-build proof before and after --help, the
// launch arguments from the help text, the time limits, the candidate look-up on canonical paths,
// staging, and the activation preflight scripts run by node.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hashing.h"
#include "catalog/lab/lab_pins.h"
#include "catalog/lab/runtime_artifact.h"
#include "catalog/lab/runtime_v110_lab_preflight.h"
#include "catalog/lab/runtime_v110_lab_preview.h"
#include "catalog/lab/runtime_v110_lab_staging.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Replaces a limit in the tests whose child would sleep for 60 seconds, so that they end soon.
constexpr std::chrono::milliseconds kShortLimit{500};

// Gives each test an empty Lab folder with the environment variable pointing at it. A test places
// a stub build, which also pins its digest, and then calls the Lab functions with checks_. The
// stub's run record shows afterwards whether the build was started.
class RuntimeLabTest : public testing::TempAppDataTest {
 protected:
  // The base set-up comes first, since the Lab folder is made under root().
  void SetUp() override {
    TempAppDataTest::SetUp();
    lab_ = root() / "Vellumo-VersionedRuntime-Lab";
    fs::create_directories(lab_);
    root_env_.emplace(kLabRootVariable_, lab_.c_str());
  }

  // A stub build at `path` that records its run, then runs `body`; answers its digest.
  std::string stub(const fs::path& path, const std::string& body) {
    // The record is written before the body, so a body that ends in exec or never returns still
    // leaves its mark.
    write_text(path, "#!/bin/sh\necho run >> '" + runs_file().string() + "'\n" + body + "\n");
    // Without the execute permission the system would not start the script.
    fs::permissions(path, fs::perms::owner_all);
    // Hashes the bytes read back from disk, recording line included, so a different body gives a
    // different digest.
    return sha256_hex(*read_text(path));
  }

  // Pins `digest` as the llama.cpp v1.1.0 build's.
  void pin(std::string digest) {
    // pinned_ is filled first because `digest` is moved from here; it also serves the tests that
    // expect the digest in the answer.
    pinned_ = std::move(digest);
    checks_.digests.llama_v110 = pinned_;
  }

  // The llama.cpp v1.1.0 stub running `body`, pinned by its digest.
  void v110_stub_running(const std::string& body) {
    // The build has to lie at this path below the Lab root for the inspection to find it.
    pin(stub(lab_ / "llama.cpp-v1.1.0-sm60-build/bin/Release/llama-server", body));
  }

  // The llama.cpp v1.1.0 stub printing `help` (a file).
  void v110_stub(const fs::path& help) { v110_stub_running("cat '" + help.string() + "'"); }

  fs::path runs_file() const { return root() / "runs"; }
  // The first run creates the file and no test deletes it, so its absence means that no stub ran
  // at all.
  bool stub_ran() const { return fs::exists(runs_file()); }

  // One fixed file name: a second call in the same test would overwrite the first text.
  fs::path help_file(const std::string& text) {
    write_text(root() / "help.txt", text);
    return root() / "help.txt";
  }

  static constexpr const char* kLabRootVariable_ = "VELLUMO_VERSIONED_RUNTIME_LAB_ROOT";
  fs::path lab_;
  // Optional so that a test can call emplace again, which ends the former setting and makes a new
  // one. A null value leads to the "not configured" answers.
  std::optional<testing::ScopedEnv> root_env_;
  // Expected digest and time limits, passed to the Lab functions so that a test can change them
  // for itself.
  LabChecks checks_;
  std::string pinned_;
};

// The comparison is on dumped ordered JSON, so the order of the keys counts as well as their
// values. Even a verified preview reports false for ready_to_launch and approved_for_activation.
TEST_F(RuntimeLabTest, TheRealHelpTextGivesTheLaunchArgumentsOfAVerifiedPreview) {
  v110_stub(VELLUMO_REFERENCE_DIR "/llama-server/help.txt");

  const auto inspection = inspect_v110_lab_candidate(checks_);

  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ(lab_candidate_inspection_json(*inspection).dump(),
            nlohmann::ordered_json({{"candidate_id", "llama_cpp_v1_1_0_sm60_lab"},
                                    {"status", "verified_preview"},
                                    {"build_version", "v1.1.0"},
                                    {"binary_sha256", pinned_},
                                    {"cli_args",
                                     {"--ctx-size", "2048", "--cache-ram", "0", "--cache-reuse",
                                      "0", "--flash-attn", "auto", "--spec-type", "none"}},
                                    {"ready_to_launch", false},
                                    {"approved_for_activation", false}})
                .dump());
}

TEST_F(RuntimeLabTest, AWrongDigestIsRefusedBeforeTheBuildRuns) {
  v110_stub(VELLUMO_REFERENCE_DIR "/llama-server/help.txt");
  // Overrides the correct digest which v110_stub has just pinned, so the order of these two calls
  // matters.
  pin(std::string(64, 'b'));

  const auto inspection = inspect_v110_lab_candidate(checks_);

  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error(), "binary SHA256 mismatch for runtime llama_cpp_v1_1_0_sm60_lab");
  // Without a run record the digest check must have come before the start of the build.
  EXPECT_FALSE(stub_ran());
}

// The help declares the other four options, so --cache-reuse is the one left to report. That the
// stub ran shows that the digest passed and the error comes from its output.
TEST_F(RuntimeLabTest, HelpWithoutAnOptionGivesTheMissingOptionText) {
  v110_stub(
      help_file("--ctx-size N\n--cache-ram N\n--flash-attn [on|off|auto]\n"
                "--spec-type none\n"));

  const auto inspection = inspect_v110_lab_candidate(checks_);

  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error(), "llama.cpp v1.1.0 is missing required option: --cache-reuse");
  EXPECT_TRUE(stub_ran());
}

TEST_F(RuntimeLabTest, ABuildThatNeverEndsIsKilledAtTheLimit) {
  // exec puts sleep in the shell's place, so ending the started process ends the sleeper too and
  // no child stays behind.
  v110_stub_running("exec sleep 60");
  checks_.help_run = kShortLimit;

  const auto inspection = inspect_v110_lab_candidate(checks_);

  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error(), "Pinned Lab help unavailable: timed out");
}

TEST_F(RuntimeLabTest, HelpOutputAboveOneMebibyteIsRefused) {
  // 1048577 is 1024 * 1024 + 1, one byte above the bound. The stub then goes on sleeping, and the
  // answer must still be the size error and not a time-out.
  v110_stub_running("head -c 1048577 /dev/zero; exec sleep 60");

  const auto inspection = inspect_v110_lab_candidate(checks_);

  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error(), "Lab CLI help output too large");
}

// The folder exists and differs from the accepted name only in its letter case. The manifests "{}"
// and "not json" are no valid ones either, yet the root errors come out, so the root is checked
// before the manifest.
TEST_F(RuntimeLabTest, TheLabRootMustBeTheIsolatedOneInExactCase) {
  const fs::path other = root() / "vellumo-versionedruntime-lab";
  fs::create_directories(other);
  root_env_.emplace(kLabRootVariable_, other.c_str());

  EXPECT_EQ(inspect_v110_lab_candidate(checks_).error(), "Production or non-Lab root refused");
  EXPECT_EQ(preflight_runtime_candidate("{}").error(),
            "Native preflight is restricted to the isolated Lab");
  root_env_.emplace(kLabRootVariable_, nullptr);
  EXPECT_EQ(inspect_v110_lab_candidate(checks_).error(),
            "Lab root is not configured; preview blocked");
  EXPECT_EQ(preflight_runtime_candidate("not json").error(),
            "Lab root is not configured; verification blocked");
}

// The look-up joins id and digest into the folder name, here "cand-" and the digest under
// runtimes.
std::string candidate_manifest(const std::string& sha256) {
  return R"({"schema":1,"id":"cand","build_version":"b1","sha256":")" + sha256 +
         R"(","backend":"CUDA","sm":60})";
}

TEST_F(RuntimeLabTest, ACandidateIsVerifiedOnlyInsideTheRuntimesFolder) {
  const std::string digest = stub(root() / "outside/llama-server", "exit 0");
  const fs::path folder = lab_ / "runtimes" / ("cand-" + digest);
  fs::create_directories(lab_ / "runtimes");
  // The folder name and the digest of the file behind it are both right; the candidate is refused
  // because its resolved path leaves the runtimes folder.
  fs::create_directory_symlink(root() / "outside", folder);

  const auto linked = preflight_runtime_candidate(candidate_manifest(digest));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "candidate escaped runtime root or is not a file");

  // Removes the link and not its target, so the file outside is still there to be copied.
  fs::remove(folder);
  fs::create_directories(folder);
  fs::copy_file(root() / "outside/llama-server", folder / "llama-server");
  std::string upper = digest;
  // Subtracting 32 turns "a" (97) into "A" (65), and digits lie below "a" and stay. The manifest
  // then holds the digest in upper case while the folder has it in lower case, and the two must
  // still match.
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' ? c - 32 : c; });
  const auto verified = preflight_runtime_candidate(candidate_manifest(upper));
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, "Native SHA256 verified: cand (" +
                           fs::canonical(folder / "llama-server").string() +
                           "). No runtime was launched.");
  EXPECT_FALSE(stub_ran()) << "verification runs nothing";
  // No folder bears this digest, so the system's own error text is passed on.
  const auto missing = preflight_runtime_candidate(candidate_manifest(std::string(64, 'c')));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

// Staging may be repeated. A later attempt that fails leaves the candidate already staged in
// place, and cancelling clears it to null while active_id reads production-unmodified.
TEST_F(RuntimeLabTest, StagingTwiceThenCancellingKeepsProductionUnmodified) {
  v110_stub(VELLUMO_REFERENCE_DIR "/llama-server/help.txt");
  GuardedLabPreview state("Lab preview state unavailable");

  for (int i = 0; i < 2; ++i) {
    const auto staged = stage_v110_lab_preview(state, checks_);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->candidate_id, "llama_cpp_v1_1_0_sm60_lab");
  }
  root_env_.emplace(kLabRootVariable_, nullptr);
  EXPECT_EQ(stage_v110_lab_preview(state, checks_).error(),
            "Lab root is not configured; preview blocked");
  EXPECT_EQ(state.get()->candidate_id, "llama_cpp_v1_1_0_sm60_lab") << "kept";
  const auto cancelled = cancel_v110_lab_preview(state);

  ASSERT_TRUE(cancelled);
  EXPECT_EQ(lab_preview_state_json(*cancelled).dump(),
            R"({"active_id":"production-unmodified","candidate_id":null,)"
            R"("ready_to_launch":false,"approved_for_activation":false})");
  // A poisoned state answers with the text given to its constructor above instead of a stale
  // candidate.
  state.poison_for_testing();
  EXPECT_EQ(cancel_v110_lab_preview(state).error(), "Lab preview state unavailable");
}

// One row: a script for node, and the answer drawn from its output and exit status. An answer that
// begins with "{" means success.
struct ScriptCase {
  const char* name;
  std::string script;  // the body of the .cjs file
  std::string answer;  // the preflight's JSON, or its error text
};

// A JavaScript object literal left open on purpose: each row adds the closing brace itself and can
// put more after it, such as an object to merge in.
constexpr const char* kPlan =
    R"({candidateId: "llama_cpp_v1_1_0_sm60_lab", context: 65536, parallel: 1,)"
    R"( host: "127.0.0.1", port: 18081, readyToActivate: false, dryRunOnly: true)";

TEST_F(RuntimeLabTest, PreflightScriptsTable) {
  v110_stub(VELLUMO_REFERENCE_DIR "/llama-server/help.txt");
  // Set in the test's own environment, so the second row can prove that the script does not
  // inherit it. The script would exit with 4 and APPROVAL_SEEN if it did.
  const testing::ScopedEnv approval("VELLUMO_LAB_MODEL_LOAD_APPROVED", "1");
  const std::string eligible =
      R"({"candidate_id":"llama_cpp_v1_1_0_sm60_lab","status":"eligible",)"
      R"("reason":"HOST_GATES_PASSED_SEPARATE_APPROVAL_REQUIRED","dry_run_only":true,)"
      R"("ready_to_launch":false,"approved_for_activation":false})";
  // JSON.stringify writes 65536, so the float row edits the text to 65536.0: equal in value but
  // not an integer, and refused. A well-formed block code is a successful answer with status
  // "blocked", not an error; a code in lower case or without the prefix is one.
  const std::vector<ScriptCase> cases = {
      {"eligible with extra keys",
       std::string("process.stdout.write(JSON.stringify(Object.assign(") + kPlan +
           R"(}, {gpu: "p100"})));)",
       eligible},
      {"the approval never reaches the script",
       std::string("if (process.env.VELLUMO_LAB_MODEL_LOAD_APPROVED !== undefined) "
                   "{ process.stderr.write('LAB_ACTIVATION_BLOCKED: APPROVAL_SEEN'); "
                   "process.exit(4); }\nprocess.stdout.write(JSON.stringify(") +
           kPlan + "}));",
       eligible},
      {"a float context",
       std::string("process.stdout.write(JSON.stringify(") + kPlan +
           R"(}).replace("65536", "65536.0"));)",
       "Lab preflight returned unsafe or unexpected parameters"},
      {"blocked",
       "process.stderr.write('LAB_ACTIVATION_BLOCKED: HOST_GPU_BUSY\\n'); process.exit(3);",
       R"({"candidate_id":"llama_cpp_v1_1_0_sm60_lab","status":"blocked",)"
       R"("reason":"HOST_GPU_BUSY","dry_run_only":true,"ready_to_launch":false,)"
       R"("approved_for_activation":false})"},
      {"a lower-case code",
       "process.stderr.write('LAB_ACTIVATION_BLOCKED: host_gpu_busy\\n'); process.exit(3);",
       "Lab preflight returned an unrecognized error code"},
      {"no prefix", "process.stderr.write('busy'); process.exit(3);",
       "Lab preflight command failed without a safe error code"},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row overwrites the same script file, so the rows must run one after another.
    write_text(lab_ / "scripts/v110_lab_activation_cli.cjs", c.script);

    const auto preflight = run_lab_activation_preflight(checks_);

    if (c.answer.starts_with("{")) {
      ASSERT_TRUE(preflight) << preflight.error();
      EXPECT_EQ(lab_activation_preflight_json(*preflight).dump(), c.answer);
    } else {
      ASSERT_FALSE(preflight);
      EXPECT_EQ(preflight.error(), c.answer);
    }
  }
}

TEST_F(RuntimeLabTest, ASleepingPreflightScriptIsKilledAtTheLimit) {
  v110_stub(VELLUMO_REFERENCE_DIR "/llama-server/help.txt");
  // The pending timer keeps node alive for 60 seconds, far beyond the limit of 500 milliseconds.
  write_text(lab_ / "scripts/v110_lab_activation_cli.cjs", "setTimeout(() => {}, 60000);");
  checks_.preflight_run = kShortLimit;

  const auto preflight = run_lab_activation_preflight(checks_);

  ASSERT_FALSE(preflight);
  EXPECT_EQ(preflight.error(), "Lab read-only preflight timed out");
}

// The size is checked before the JSON: 16384 blanks are no JSON either, yet the size error comes,
// and this exact length is already too much. Blanks around the error line are trimmed, as the last
// check shows, but a second line or a code of 101 letters is not recognized.
TEST(ReadLabPreflightResult, RefusesOversizedAndMalformedAnswers) {
  EXPECT_EQ(read_lab_preflight_result(true, std::string(16 * 1024, ' '), "x").error(),
            "Lab preflight response exceeded size limit");
  EXPECT_EQ(read_lab_preflight_result(true, "{", "").error(),
            "Lab preflight returned invalid JSON");
  EXPECT_EQ(read_lab_preflight_result(true, "[]", "").error(),
            "Lab preflight returned unsafe or unexpected parameters");
  EXPECT_EQ(read_lab_preflight_result(false, "", "LAB_ACTIVATION_BLOCKED: A\nmore").error(),
            "Lab preflight returned an unrecognized error code");
  EXPECT_EQ(
      read_lab_preflight_result(false, "", " LAB_ACTIVATION_BLOCKED: " + std::string(101, 'A'))
          .error(),
      "Lab preflight returned an unrecognized error code");
  EXPECT_EQ(read_lab_preflight_result(false, "", "\tLAB_ACTIVATION_BLOCKED: A_1 \n")->reason,
            "A_1");
}

}  // namespace
}  // namespace vellumo::catalog
