/*
 * Runs the test engine as a child process on a scenario file in a fresh folder, learns its port
 * from its first line on stdout, and later reads the requests it logged back from that folder. The
 * folder ties start(), requests() and the destructor together, so it has to outlive the process
 * that writes into it. Teardown therefore stops the child before deleting the folder, on failed
 * starts as well.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "fakes/fake_engine.h"
#include "fakes/pipe_line.h"
#include "support/new_temp_folder.h"

namespace vellumo::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartDeadline = std::chrono::seconds(30);

// A file that cannot be opened yields an empty string, so requests() returns an empty list while
// there is no record yet.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffer, so the check below also catches a write that fails only at that
  // point.
  file.close();
  if (!file) return fail("Cannot write " + path.string());
  return {};
}

// Parses "listening <port>".
Result<std::uint16_t> port_of(const std::string& line) {
  constexpr std::string_view kPrefix = "listening ";
  std::uint16_t port = 0;
  // The prefix is checked only after parsing, so min keeps the pointer inside a line shorter than
  // the prefix.
  const char* digits = line.data() + std::min(kPrefix.size(), line.size());
  const auto [end, error] = std::from_chars(digits, line.data() + line.size(), port);
  // Parsing has to end exactly at the end of the line: "listening 8080" passes, while "listening
  // 80x" and "listening 70000", which overflows 16 bits, are refused.
  if (!line.starts_with(kPrefix) || error != std::errc{} || end != line.data() + line.size()) {
    return fail("Unexpected first line from the engine: " + line);
  }
  return port;
}

// Reads the engine's "listening" line, waiting until `deadline`.
Result<std::uint16_t> read_listening_port(platform::NativeHandle stdout_pipe,
                                          Clock::time_point deadline) {
  auto line = read_pipe_line(stdout_pipe, deadline);
  if (!line) return fail(line.error());
  return port_of(*line);
}

std::optional<RecordedRequest> parse_record_line(const std::string& line) {
  // With exceptions turned off, malformed text becomes a discarded value, which is not an object,
  // so a half-written line is skipped.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  RecordedRequest request;
  request.method = json.value("method", "");
  request.target = json.value("target", "");
  request.body = json.value("body", "");
  if (const auto headers = json.find("headers"); headers != json.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items())
      request.headers[name] = value.get<std::string>();
  }
  return request;
}

// Both results are dropped because neither caller could act on them: one is a destructor, the
// other is already returning an error.
void stop(platform::Child& child) {
  (void)child.kill();
  (void)child.wait();
}

}  // namespace

FakeEngine::FakeEngine(std::filesystem::path folder, std::unique_ptr<platform::Child> child,
                       std::uint16_t port)
    : folder_(std::move(folder)), child_(std::move(child)), port_(port) {}

FakeEngine::FakeEngine(FakeEngine&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      child_(std::move(other.child_)),
      port_(other.port_) {}

FakeEngine::~FakeEngine() {
  if (child_) stop(*child_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

Result<FakeEngine> FakeEngine::start(const nlohmann::ordered_json& scenario,
                                     const std::vector<std::string>& extra_args) {
  const auto folder = new_temp_folder("vellumo-fake-engine");
  auto remove_folder = [&folder] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  const auto scenario_path = folder / "scenario.json";
  const auto stderr_path = folder / "engine.stderr";
  // A default-constructed scenario is null and is written as an empty object.
  if (auto written = write_file(scenario_path, scenario.is_null() ? "{}" : scenario.dump());
      !written) {
    remove_folder();
    return fail(written.error());
  }
  platform::ProcessSpec spec{
      .program = VELLUMO_FAKE_ENGINE,
      .args = {"--port", "0", "--scenario", scenario_path.string(), "--record",
               (folder / "requests.jsonl").string(), "--exit-on-stdin-eof"},
      .stdin_mode = platform::StreamMode::pipe,
      .stdout_mode = platform::StreamMode::pipe,
      .stderr_mode = platform::StreamMode::file,
      .stderr_file = stderr_path,
  };
  spec.args.insert(spec.args.end(), extra_args.begin(), extra_args.end());
  auto child = platform::spawn_process(spec);
  if (!child) {
    remove_folder();
    return fail("Cannot start " + std::string(VELLUMO_FAKE_ENGINE) + ": " + child.error());
  }
  const auto port =
      read_listening_port((*child)->stdout_pipe(), Clock::now() + kStartDeadline);
  if (!port) {
    // The order matters: the engine is stopped before its stderr is read, and the text is read
    // before the folder holding it goes.
    stop(**child);
    const std::string stderr_text = file_text(stderr_path);
    remove_folder();
    return fail(port.error() + "; engine stderr: " + stderr_text);
  }
  return FakeEngine(folder, std::move(*child), *port);
}

std::vector<RecordedRequest> FakeEngine::requests() const {
  std::vector<RecordedRequest> requests;
  // The record is read afresh on each call, so a later call also sees newer requests.
  std::istringstream lines(file_text(folder_ / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (auto request = parse_record_line(line)) requests.push_back(std::move(*request));
  }
  return requests;
}

}  // namespace vellumo::testing
