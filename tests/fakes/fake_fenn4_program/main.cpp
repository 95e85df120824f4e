// fake_fenn4_engine: stands in for the Fenn4 engine (fenn4-infer.exe) when a test names it as
// the engine program. It takes only the engine's command line "serve --model <dir> --device
// cuda:0 --dexarn-dir <dir> --model-option du=q4 --context 65536 --port 8132" followed by the
// four "--dexarn-arg" pairs (otherwise: a message on standard error, exit 2), writes
// "p100-engine.log" into its working folder, and serves 127.0.0.1:8132.
//
// Routes: GET /health ({"service":"dexarn","model":"fenn4_120b","max_context":65536} with
// "loaded" true once "loaded_after_ms" has passed), GET /metrics (the scripted "metrics" live
// object, {"live":{"queued":0,"state":"idle"}} when none), POST /v1/chat/completions (one answer,
// "Hello from Fenn4.").
// Scenario keys of the JSON file FAKE_FENN4_SCENARIO (all optional):
//   "loaded_after_ms"  when "loaded" turns true (default 0); negative: never
//   "health_status"    answer /health with this status instead
//   "health_body"      answer /health with this text instead
//   "silent"           accept connections and never answer
//   "exit_after_ms"    exit with "exit_code" (default 3) after this many milliseconds
//   "spawn_child"      start a copy of itself ("--sleep") that lives on in its process group
//   "metrics"          the "live" object of /metrics
//   "listen_after_ms"  bind the port only after this many milliseconds (an engine still starting)
//   "chat_delay_ms"    answer a chat only after this many milliseconds (a prompt being read)
// FAKE_FENN4_RECORD, when set, names a file that gets one JSON line at start, {"argv": [...],
// "cwd": <working folder>, "env": {"CUDA_PATH", "PATH"}, "pid": <pid>, "child_pid": <pid or
// null>}, and one line {"request": "<METHOD> <target>"} per request.
// "--serve-as-is" in place of the engine's command line serves the same routes without the
// checks and the log, as an engine the application did not start.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const Clock::time_point started_at = Clock::now();

Json read_scenario() { return vellumo::fakes::read_json_object_file("FAKE_FENN4_SCENARIO"); }

constexpr char kRecordVariable[] = "FAKE_FENN4_RECORD";

void record(const Json& line) { vellumo::fakes::append_json_line(kRecordVariable, line); }

vellumo::fakes::HttpResponse reply(unsigned status, std::string body) {
  vellumo::fakes::HttpResponse response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  return response;
}

bool loaded(const Json& scenario) {
  const long long after = scenario.value("loaded_after_ms", 0LL);
  return after >= 0 && Clock::now() - started_at >= std::chrono::milliseconds(after);
}

Json chat_answer() {
  return {{"id", "chatcmpl-fenn4"},
          {"object", "chat.completion"},
          {"model", "fenn4_120b"},
          {"choices",
           Json::array({{{"index", 0},
                         {"message", {{"role", "assistant"}, {"content", "Hello from Fenn4."}}},
                         {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 4}, {"total_tokens", 9}}}};
}

vellumo::fakes::HttpResponse health(const Json& scenario) {
  const unsigned status = scenario.value("health_status", 200u);
  if (scenario.contains("health_body"))
    return reply(status, scenario["health_body"].get<std::string>());
  Json body = {{"service", "dexarn"}, {"model", "fenn4_120b"}, {"max_context", 65536}};
  if (loaded(scenario)) body["loaded"] = true;
  return reply(status, body.dump());
}

vellumo::fakes::HttpResponse answer(const vellumo::fakes::HttpRequest& request,
                                    const Json& scenario) {
  const std::string target(request.target());
  if (request.method() == http::verb::get && target == "/health") return health(scenario);
  if (request.method() == http::verb::get && target == "/metrics") {
    return reply(
        200,
        Json{{"live", scenario.value("metrics", Json{{"queued", 0}, {"state", "idle"}})}}.dump());
  }
  if (request.method() == http::verb::post && target == "/v1/chat/completions") {
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("chat_delay_ms", 0)));
    return reply(200, chat_answer().dump());
  }
  return reply(404, Json{{"error", "not found"}}.dump());
}

void serve(tcp::socket socket, const Json& scenario) {
  if (scenario.value("silent", false)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  vellumo::fakes::serve_connection(std::move(socket),
                                   vellumo::fakes::request_recorder(kRecordVariable),
                                   [&scenario](const vellumo::fakes::HttpRequest& request) {
                                     return answer(request, scenario);
                                   });
}

// A copy of this program in its process group, which outlives nothing but the group's end.
Json start_helper(const char* self) {
  auto child = vellumo::platform::spawn_process(
      {.program = self, .args = {"--sleep"}, .own_process_group = false});
  if (!child) {
    std::cerr << "fake_fenn4_engine: cannot start its helper: " << child.error() << '\n';
    std::_Exit(3);
  }
  const Json pid = (*child)->pid();
  (void)child->release();  // lives on; the group's end stops it
  return pid;
}

bool valid_command_line(const std::vector<std::string>& args) {
  const std::vector<std::string> fixed = {"serve",
                                          "--model",
                                          "",
                                          "--device",
                                          "cuda:0",
                                          "--dexarn-dir",
                                          "",
                                          "--model-option",
                                          "du=q4",
                                          "--context",
                                          "65536",
                                          "--port",
                                          "8132",
                                          "--dexarn-arg",
                                          "--resident-budget-gib",
                                          "--dexarn-arg",
                                          "8",
                                          "--dexarn-arg",
                                          "--vram-reserve-mib",
                                          "--dexarn-arg",
                                          "1536"};
  if (args.size() != fixed.size()) return false;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    const bool path_value = i == 2 || i == 6;
    if (path_value ? args[i].empty() : args[i] != fixed[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const bool as_is = args.size() == 1 && args[0] == "--serve-as-is";
  if (!as_is && !valid_command_line(args)) {
    std::cerr << "fake_fenn4_engine: expected the Fenn4 engine's command line\n";
    return 2;
  }
  const Json scenario = read_scenario();
  const Json helper = scenario.value("spawn_child", false) ? start_helper(argv[0]) : Json();
  record({{"argv", args},
          {"cwd", std::filesystem::current_path().string()},
          {"env",
           {{"CUDA_PATH", vellumo::fakes::env_text("CUDA_PATH")},
            {"PATH", vellumo::fakes::env_text("PATH")}}},
          {"pid", getpid()},
          {"child_pid", helper}});
  if (!as_is) std::ofstream("p100-engine.log", std::ios::app) << "p100 engine starting\n";
  std::cout << "fenn4 engine serving on 127.0.0.1:8132" << std::endl;
  vellumo::fakes::schedule_scripted_exit(scenario);
  std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("listen_after_ms", 0)));
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, {boost::asio::ip::make_address_v4("127.0.0.1"), 8132});
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket), scenario).detach();
  }
}
