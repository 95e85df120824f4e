// fake_moktal_serve: stands in for the Moktal candidate engine (moktal-serve.exe) when a test
// copies it to "<models root>/moktal-all-<x>/moktal-serve.exe". It takes any command line,
// serves the address of its "--host" and "--port" arguments (127.0.0.1 when no host is given;
// without a port: a message on standard error, exit 2), and writes one line to standard output
// and one to standard error when it starts.
//
// Routes: GET /v1/models ({"object":"list","data":[{"id":<candidate id>,...}]} once
// "listed_after_ms" has passed, with an empty "data" before), GET /health ({"status":"ok"}), POST
// /v1/chat/completions (one OpenAI chat answer, "Hello from Moktal.").
// Scenario keys of the JSON file FAKE_MOKTAL_SCENARIO (all optional):
//   "listed_after_ms"  when the model list names the candidate (default 0); negative: never
//   "exit_after_ms"    exit with "exit_code" (default 3) this many milliseconds after the start
// FAKE_MOKTAL_RECORD, when set, names a file that gets one JSON line at start, {"argv": [...],
// "pid": <pid>}, and one line {"request": "<METHOD> <target>"} per request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "double_program.h"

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

constexpr char kCandidateModelId[] = "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1";

const Clock::time_point started_at = Clock::now();

Json read_scenario() { return vellumo::fakes::read_json_object_file("FAKE_MOKTAL_SCENARIO"); }

constexpr char kRecordVariable[] = "FAKE_MOKTAL_RECORD";

void record(const Json& line) { vellumo::fakes::append_json_line(kRecordVariable, line); }

vellumo::fakes::HttpResponse reply(unsigned status, const Json& body) {
  vellumo::fakes::HttpResponse response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump();
  return response;
}

bool listed(const Json& scenario) {
  const long long after = scenario.value("listed_after_ms", 0LL);
  return after >= 0 && Clock::now() - started_at >= std::chrono::milliseconds(after);
}

Json model_list(const Json& scenario) {
  Json data = Json::array();
  if (listed(scenario)) {
    data.push_back({{"id", kCandidateModelId}, {"object", "model"}, {"owned_by", "moktal"}});
  }
  return {{"object", "list"}, {"data", data}};
}

Json chat_answer() {
  return {{"id", "chatcmpl-moktal"},
          {"object", "chat.completion"},
          {"model", kCandidateModelId},
          {"choices",
           Json::array({{{"index", 0},
                         {"message", {{"role", "assistant"}, {"content", "Hello from Moktal."}}},
                         {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 4}, {"total_tokens", 9}}}};
}

vellumo::fakes::HttpResponse answer(const vellumo::fakes::HttpRequest& request,
                                    const Json& scenario) {
  const std::string target(request.target());
  if (request.method() == http::verb::get && target == "/v1/models") {
    return reply(200, model_list(scenario));
  }
  if (request.method() == http::verb::get && target == "/health") {
    return reply(200, {{"status", "ok"}});
  }
  if (request.method() == http::verb::post && target == "/v1/chat/completions") {
    return reply(200, chat_answer());
  }
  return reply(404, {{"error", "not found"}});
}

void serve(tcp::socket socket, const Json& scenario) {
  vellumo::fakes::serve_connection(std::move(socket),
                                   vellumo::fakes::request_recorder(kRecordVariable),
                                   [&scenario](const vellumo::fakes::HttpRequest& request) {
                                     return answer(request, scenario);
                                   });
}

// The value after `flag` in `args`, or `fallback`.
std::string option(const std::vector<std::string>& args, const std::string& flag,
                   const std::string& fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string host = option(args, "--host", "127.0.0.1");
  const std::string port = option(args, "--port", "");
  if (port.empty()) {
    std::cerr << "fake_moktal_serve: --port is required\n";
    return 2;
  }
  const Json scenario = read_scenario();
  record({{"argv", args}, {"pid", getpid()}});
  std::cout << "moktal-serve listening on " << host << ":" << port << std::endl;
  std::cerr << "moktal-serve loading " << (args.empty() ? std::string() : args[0]) << std::endl;
  vellumo::fakes::schedule_scripted_exit(scenario);
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, {boost::asio::ip::make_address_v4(host),
                                   static_cast<unsigned short>(std::stoul(port))});
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket), scenario).detach();
  }
}
