// fake_brambledex_runner: stands in for the BrambleDex runner, a Python program, when a test
// names it as the runner interpreter. It takes only the runner's command line "-S -B -u
// <script>" with a script file that exists (otherwise: a message on standard error, exit 2),
// serves 127.0.0.1:51436 with the desktop credential of VELLUMO_BRAMBLEDEX_DESKTOP_KEY as bearer
// token (otherwise 401), writes its progress as {"phase","detail"} lines on standard output on
// a timeline and exits at the end of its standard input (with 0 unless scripted otherwise) after
// a last "stopped" line.
//
// Routes: GET /v1/models (503 until ready; then the verified model "brambledex-lab" with 4
// batch slots and the active slot limit of VELLUMO_BRAMBLEDEX_SLOT_LIMIT), GET /v1/slots (four
// slots, slot 0 processing while a chat generates), POST /v1/chat/completions (one answer, "Hello
// from the BrambleDex runner.", slot 0 in phase "generation" meanwhile), and the lifecycle routes:
// GET /v1/lifecycle/observe (the 12 keys; slot phases, http_active, http_revision and http_stable
// follow the chats it really serves), GET /v1/lifecycle/maintenance/status and POST
// /v1/lifecycle/maintenance/acquire (403 without the maintenance credential of
// VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY, 409 for another generation; an acquire quoting the current
// epoch with a 32-hex owner takes the fence and adds 1 to the epoch, any other acquire is 409). The
// fence keeps its owner and epoch until the runner exits.
//
// Timeline, one line every "step_ms" (default 200): "verifying" "Preparing verified runtime",
// "loading" "Loading Qwen4 weights", "loading" "Text model ready", then "ready" "Qwen4 runner
// ready". Scenario keys of the JSON file FAKE_BRAMBLEDEX_SCENARIO (all optional):
//   "step_ms"            the pause between two timeline lines
//   "ignore_eof"         go on after the end of standard input
//   "eof_exit_code"      the exit code at the end of standard input
//   "exit_while_loading" exit with this code after the "loading" line
//   "error_detail"       write "error" with this detail in place of the "ready" line
//   "active_slot_limit"  report this active slot limit instead of the requested one
//   "never_ready"        stay at the last "loading" line
//   "spawn_child"        start a copy of itself ("--sleep") that lives on in its process group
//   "no_listen"          never listen on 51436
//   "exit_after_ready_ms" exit with code 3 this long after the "ready" line
//   "generate_ms"        how long a chat keeps its slot generating (default 0)
//   "foreign_owner"      the fence is held from the start by another owner at epoch 5
//   "acquire_keeps_epoch" an acquire takes the fence without raising the epoch
//   "new_generation_after_acquire" every reply after the first acquire's reports another
//                        generation (and the fence routes refuse the earlier one)
//   "observe_extra_key"  the observe reply has a thirteenth key
//   "observe_bytes"      the observe reply is a JSON text of exactly this many bytes instead
//   "observe_chunked"    that reply declares no length (chunked coding)
// FAKE_BRAMBLEDEX_RECORD, when set, names a file that gets one JSON line at start, {"argv":
// [...], "env": {every VELLUMO_* variable}, "pid": <pid>, "child_pid": <pid or null>}, and one
// line {"request": "<METHOD> <target>", "authorization": <header>, "x-vellumo-*": <each such
// header>} per request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "double_program.h"
#include "platform/process/process.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;
using vellumo::fakes::env_text;

std::mutex ready_mutex;
bool ready = false;  // guarded by ready_mutex

constexpr const char* kGeneration = "0123456789abcdef0123456789abcdef";
constexpr const char* kLaterGeneration = "fedcba9876543210fedcba9876543210";

// The work the runner does and its maintenance fence.
struct Lifecycle {
  std::mutex mutex;
  // Guarded by mutex:
  std::uint64_t chats_generating = 0;  // chats holding slot 0
  std::uint64_t http_active = 0;       // chats being served
  std::uint64_t http_revision = 0;     // +1 at the start and at the end of each chat
  std::optional<std::string> owner;    // the fence's owner, none while unfenced
  std::uint64_t epoch = 0;
  bool acquired = false;  // an acquire has taken the fence
};
Lifecycle lifecycle;

Json read_scenario() { return vellumo::fakes::read_json_object_file("FAKE_BRAMBLEDEX_SCENARIO"); }

void record(const Json& line) { vellumo::fakes::append_json_line("FAKE_BRAMBLEDEX_RECORD", line); }

Json vellumo_environment() {
  Json env = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (text.starts_with("VELLUMO_") && equals != std::string::npos) {
      env[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  return env;
}

// Nothing is buffered that matters (std::endl flushes every progress line), and flushing every
// stream would wait for the standard input's lock, held by its blocked reader.
[[noreturn]] void end_with(int code) { std::_Exit(code); }

void progress(const std::string& phase, const std::string& detail) {
  std::cout << Json{{"phase", phase}, {"detail", detail}}.dump() << std::endl;
}

http::response<http::string_body> reply(unsigned status, const Json& body) {
  http::response<http::string_body> response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump();
  return response;
}

std::uint64_t slot_limit(const Json& scenario);

Json model_list(const Json& scenario) {
  const std::uint64_t limit = slot_limit(scenario);
  return {{"object", "list"},
          {"data", Json::array({{{"id", "brambledex-lab"},
                                 {"object", "model"},
                                 {"batch_slots", 4},
                                 {"active_slot_limit", limit},
                                 {"runtime_generation", kGeneration}}})}};
}

Json chat_answer() {
  return {
      {"id", "chatcmpl-brambledex"},
      {"object", "chat.completion"},
      {"model", "brambledex-lab"},
      {"choices",
       Json::array(
           {{{"index", 0},
             {"message", {{"role", "assistant"}, {"content", "Hello from the BrambleDex runner."}}},
             {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 6}, {"total_tokens", 11}}}};
}

std::uint64_t slot_limit(const Json& scenario) {
  return scenario.value(
      "active_slot_limit",
      std::strtoull(env_text("VELLUMO_BRAMBLEDEX_SLOT_LIMIT").c_str(), nullptr, 10));
}

// The generation reported now. REQUIRES: lifecycle.mutex held.
std::string generation_now(const Json& scenario) {
  return scenario.value("new_generation_after_acquire", false) && lifecycle.acquired
             ? kLaterGeneration
             : kGeneration;
}

Json identity() {
  return {{"model_sha256", std::string(64, '1')},
          {"engine_sha256", std::string(64, '2')},
          {"tokenizer_sha256", std::string(64, '3')},
          {"template_sha256", std::string(64, '4')},
          {"launch_sha256", std::string(64, '5')}};
}

Json observation(const Json& scenario) {
  const std::uint64_t limit = slot_limit(scenario);
  std::lock_guard lock(lifecycle.mutex);
  Json slots = Json::array();
  for (std::uint64_t id = 0; id < 4; ++id) {
    const bool generating = id == 0 && lifecycle.chats_generating > 0;
    const std::string phase = id >= limit ? "disabled" : (generating ? "generation" : "idle");
    slots.push_back({{"id", id}, {"is_processing", generating}, {"phase", phase}});
  }
  Json reply = {{"schema", 1},
                {"ready", true},
                {"guards_ready", true},
                {"runtime_context", 65536},
                {"generation", generation_now(scenario)},
                {"identity", identity()},
                {"native_slots", 4},
                {"active_slot_limit", limit},
                {"slots", slots},
                {"http_active", lifecycle.http_active},
                {"http_revision", lifecycle.http_revision},
                {"http_stable", lifecycle.http_active == 0}};
  if (scenario.value("observe_extra_key", false)) reply["extra"] = true;
  return reply;
}

// A reply whose body is a JSON text of exactly `bytes` bytes.
http::response<http::string_body> sized_reply(std::size_t bytes, bool chunked) {
  auto response = reply(200, Json());
  response.body() = '"' + std::string(bytes - 2, 'x') + '"';
  response.chunked(chunked);
  return response;
}

// The four batch slots, slot 0 processing while a chat generates.
Json live_slots() {
  std::lock_guard lock(lifecycle.mutex);
  Json slots = Json::array();
  for (int id = 0; id < 4; ++id) {
    slots.push_back({{"id", id}, {"is_processing", id == 0 && lifecycle.chats_generating > 0}});
  }
  return slots;
}

// The lease as status and acquire report it. REQUIRES: lifecycle.mutex held.
Json lease(const Json& scenario) {
  return {{"schema", 1},
          {"generation", generation_now(scenario)},
          {"owner", lifecycle.owner ? Json(*lifecycle.owner) : Json()},
          {"fenced", lifecycle.owner.has_value()},
          {"epoch", lifecycle.epoch},
          {"http_active", lifecycle.http_active},
          {"http_revision", lifecycle.http_revision}};
}

bool lower_hex32(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

http::response<http::string_body> maintenance(const http::request<http::string_body>& request,
                                              const Json& scenario, bool acquire) {
  if (request["X-Vellumo-Maintenance-Key"] != env_text("VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY")) {
    return reply(403, {{"error", "maintenance key"}});
  }
  std::lock_guard lock(lifecycle.mutex);
  if (request["X-Vellumo-Runtime-Generation"] != generation_now(scenario)) {
    return reply(409, {{"error", "generation"}});
  }
  if (!acquire) return reply(200, lease(scenario));
  const std::string owner(request["X-Vellumo-Maintenance-Owner"]);
  if (!lower_hex32(owner) ||
      request["X-Vellumo-Maintenance-Epoch"] != std::to_string(lifecycle.epoch) ||
      lifecycle.owner) {
    return reply(409, {{"error", "fence"}});
  }
  lifecycle.owner = owner;
  if (!scenario.value("acquire_keeps_epoch", false)) ++lifecycle.epoch;
  auto receipt = reply(200, lease(scenario));
  lifecycle.acquired = true;
  return receipt;
}

// Serves one chat: slot 0 generates for "generate_ms", counted as HTTP work throughout.
http::response<http::string_body> chat(const Json& scenario) {
  {
    std::lock_guard lock(lifecycle.mutex);
    ++lifecycle.http_active;
    ++lifecycle.http_revision;
    ++lifecycle.chats_generating;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("generate_ms", 0)));
  std::lock_guard lock(lifecycle.mutex);
  --lifecycle.chats_generating;
  --lifecycle.http_active;
  ++lifecycle.http_revision;
  return reply(200, chat_answer());
}

http::response<http::string_body> answer(const http::request<http::string_body>& request,
                                         const Json& scenario) {
  const std::string key = env_text("VELLUMO_BRAMBLEDEX_DESKTOP_KEY");
  if (key.empty() || request[http::field::authorization] != "Bearer " + key) {
    return reply(401, {{"error", "unauthorized"}});
  }
  const std::string target(request.target());
  bool is_ready = false;
  {
    std::lock_guard lock(ready_mutex);
    is_ready = ready;
  }
  if (request.method() == http::verb::get && target == "/v1/models") {
    if (!is_ready) return reply(503, {{"error", "loading"}});
    return reply(200, model_list(scenario));
  }
  if (request.method() == http::verb::get && target == "/v1/slots") {
    return reply(200, live_slots());
  }
  if (request.method() == http::verb::post && target == "/v1/chat/completions") {
    return chat(scenario);
  }
  if (request.method() == http::verb::get && target == "/v1/lifecycle/observe") {
    if (scenario.contains("observe_bytes")) {
      return sized_reply(scenario["observe_bytes"].get<std::size_t>(),
                         scenario.value("observe_chunked", false));
    }
    return reply(200, observation(scenario));
  }
  if (request.method() == http::verb::get && target == "/v1/lifecycle/maintenance/status") {
    return maintenance(request, scenario, false);
  }
  if (request.method() == http::verb::post && target == "/v1/lifecycle/maintenance/acquire") {
    return maintenance(request, scenario, true);
  }
  return reply(404, {{"error", "not found"}});
}

void serve(tcp::socket socket, const Json& scenario) {
  const auto seen = [](const vellumo::fakes::HttpRequest& request) {
    Json line = {
        {"request", std::string(request.method_string()) + " " + std::string(request.target())},
        {"authorization", std::string(request[http::field::authorization])}};
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.starts_with("x-vellumo-")) line[name] = std::string(field.value());
    }
    record(line);
  };
  vellumo::fakes::serve_connection(std::move(socket), seen,
                                   [&scenario](const vellumo::fakes::HttpRequest& request) {
                                     return answer(request, scenario);
                                   });
}

void watch_stdin(int exit_code) {
  std::thread([exit_code] {
    char byte = 0;
    while (std::cin.get(byte)) {
    }
    // As the runner does when it is asked to end: its last progress line.
    progress("stopped", "Stopped by user");
    end_with(exit_code);
  }).detach();
}

void run_timeline(const Json& scenario) {
  const std::chrono::milliseconds step(scenario.value("step_ms", 200));
  progress("verifying", "Preparing verified runtime");
  std::this_thread::sleep_for(step);
  progress("loading", "Loading Qwen4 weights");
  if (scenario.contains("exit_while_loading")) end_with(scenario["exit_while_loading"].get<int>());
  std::this_thread::sleep_for(step);
  progress("loading", "Text model ready");
  if (scenario.value("never_ready", false)) return;
  std::this_thread::sleep_for(step);
  if (scenario.contains("error_detail")) {
    progress("error", scenario["error_detail"].get<std::string>());
    return;
  }
  {
    std::lock_guard lock(ready_mutex);
    ready = true;
  }
  progress("ready", "Qwen4 runner ready");
  if (scenario.contains("exit_after_ready_ms")) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(scenario["exit_after_ready_ms"].get<int>()));
    end_with(3);
  }
}

// A copy of this program in its process group, which outlives nothing but the group's end.
Json start_helper(const char* self) {
  auto child = vellumo::platform::spawn_process(
      {.program = self, .args = {"--sleep"}, .own_process_group = false});
  if (!child) {
    std::cerr << "fake_brambledex_runner: cannot start its helper: " << child.error() << '\n';
    end_with(3);
  }
  const Json pid = (*child)->pid();
  (void)child->release();  // lives on; the group's end stops it
  return pid;
}

bool valid_command_line(const std::vector<std::string>& args) {
  std::error_code error;
  return args.size() == 4 && args[0] == "-S" && args[1] == "-B" && args[2] == "-u" &&
         std::filesystem::is_regular_file(args[3], error);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (!valid_command_line(args)) {
    std::cerr << "fake_brambledex_runner: expected -S -B -u <existing script>\n";
    return 2;
  }
  const Json scenario = read_scenario();
  if (scenario.value("foreign_owner", false)) {
    lifecycle.owner = "abcdefabcdefabcdefabcdefabcdefab";
    lifecycle.epoch = 5;
  }
  const Json helper = scenario.value("spawn_child", false) ? start_helper(argv[0]) : Json();
  record(
      {{"argv", args}, {"env", vellumo_environment()}, {"pid", getpid()}, {"child_pid", helper}});
  if (!scenario.value("ignore_eof", false)) watch_stdin(scenario.value("eof_exit_code", 0));
  std::thread(run_timeline, scenario).detach();
  if (scenario.value("no_listen", false)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, {boost::asio::ip::make_address_v4("127.0.0.1"), 51436});
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket), scenario).detach();
  }
}
