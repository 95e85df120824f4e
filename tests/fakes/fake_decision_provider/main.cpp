// fake_decision_provider: stands in for the decision provider, a Python program, when a test
// gives it as the "python" asset. It takes the provider's command line ("-u <script> --source
// <source> --model <model> --serve --parent-stdin --port <port> --idle-exit-seconds <n>"),
// listens on 127.0.0.1:<port> and answers GET /health and POST /v1/systemone from the
// scenario file named by FAKE_DECISION_SCENARIO, read again at every request so that a test can
// change it while the provider runs (no file: every default). Without the bearer key of
// VELLUMO_DECISION_CHILD_KEY (when that is set) every request is answered 401.
//
// Scenario keys (all optional):
//   "listen_after_ms"   wait this long before listening (first read at start)
//   "never_listen"      never listen
//   "ready_after_ms"    /health answers "loading" until this long after the start
//   "health"            the /health status word once ready (default "ready")
//   "health_status"     the /health HTTP status (default 200)
//   "answer_status"     the /v1/systemone HTTP status (default 200)
//   "answer_body"       the /v1/systemone body as JSON (default: a consistent answer to every
//                       question, choice questions answering their first option with
//                       probability 0.95 and "confidence")
//   "confidence"        that default answer's confidence (default 0.9)
//   "answer_text"       the body as raw text instead
//   "answer_bytes"      the JSON body padded (a "pad" string) to exactly this many bytes
//   "answer_delay_ms"   wait this long before answering /v1/systemone
//   "ignore_stdin"      do not end at the end of standard input (first read at start)
//   "exit_code"         the code to end with at the end of standard input (default 0)
//   "exit_after_ms"     end by itself this long after the start, with "exit_code"
// With --idle-exit-seconds above 0 it ends with 0 after that long without a request.
//
// FAKE_DECISION_RECORD, when set, names a file that gets one JSON line at start,
// {"argv": [...], "key": <VELLUMO_DECISION_CHILD_KEY or null>, "pid": <pid>}, and one line
// {"request": "<METHOD> <target>"} per request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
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
using vellumo::fakes::env_text;

const Clock::time_point started = Clock::now();
std::atomic<std::int64_t> last_request_ms{0};

std::int64_t ms_since_start() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

Json read_scenario() { return vellumo::fakes::read_json_object_file("FAKE_DECISION_SCENARIO"); }

void record(const Json& line) { vellumo::fakes::append_json_line("FAKE_DECISION_RECORD", line); }

// Nothing is buffered (the record is written and closed line by line), and flushing every
// stream would wait for the standard input's lock, held by its blocked reader.
[[noreturn]] void end_with(int code) { std::_Exit(code); }

// A consistent answer to every question of `request`.
Json default_answer(const Json& request, double confidence) {
  Json answers = Json::object();
  const auto questions = request.value("questions", Json::object());
  for (const auto& [id, question] : questions.items()) {
    const std::string type = question.value("type", "");
    Json answer = {{"type", type}, {"confidence", confidence}};
    const Json criteria = question.value("criteria", Json());
    if (type == "choice" && criteria.is_object() && !criteria.empty()) {
      Json probabilities = Json::object();
      const double rest = criteria.size() > 1 ? 0.05 / static_cast<double>(criteria.size() - 1) : 0;
      bool first = true;
      for (const auto& [key, text] : criteria.items()) {
        probabilities[key] = first ? (criteria.size() > 1 ? 0.95 : 1.0) : rest;
        if (first) answer["choice"] = key;
        first = false;
      }
      answer["probabilities"] = probabilities;
    } else if (type == "score" && criteria.is_array() && !criteria.empty()) {
      Json probabilities = Json::object();
      for (std::size_t i = 0; i < criteria.size(); ++i) {
        probabilities[std::to_string(i)] = i == 0 ? 1.0 : 0.0;
      }
      answer["probabilities"] = probabilities;
      answer["score"] = 0;
    } else if (type == "noul") {
      answer["noul"] = 0.5;
    }
    answers[id] = answer;
  }
  return {{"answers", answers}};
}

std::string systemone_body(const Json& scenario, const std::string& request_text) {
  if (scenario.contains("answer_text")) {
    return scenario["answer_text"].get<std::string>();
  }
  Json body = scenario.contains("answer_body")
                  ? scenario["answer_body"]
                  : default_answer(Json::parse(request_text, nullptr, false),
                                   scenario.value("confidence", 0.9));
  std::string text = body.dump();
  if (scenario.contains("answer_bytes") && body.is_object()) {
    const auto wanted = scenario["answer_bytes"].get<std::size_t>();
    body["pad"] = "";
    const std::size_t bare = body.dump().size();
    body["pad"] = std::string(wanted > bare ? wanted - bare : 0, 'x');
    text = body.dump();
  }
  return text;
}

http::response<http::string_body> reply(unsigned status, std::string body) {
  http::response<http::string_body> response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  return response;
}

http::response<http::string_body> answer(const http::request<http::string_body>& request) {
  const Json scenario = read_scenario();
  const std::string key = env_text("VELLUMO_DECISION_CHILD_KEY");
  if (!key.empty() && request[http::field::authorization] != "Bearer " + key) {
    return reply(401, R"({"error":"UNAUTHORIZED"})");
  }
  const std::string target(request.target());
  if (request.method() == http::verb::get && target == "/health") {
    if (ms_since_start() < scenario.value("ready_after_ms", 0)) {
      return reply(200, R"({"status":"loading"})");
    }
    return reply(scenario.value("health_status", 200u),
                 Json{{"status", scenario.value("health", "ready")}, {"model", "fake"}}.dump());
  }
  if (request.method() == http::verb::post && target == "/v1/systemone") {
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("answer_delay_ms", 0)));
    return reply(scenario.value("answer_status", 200u), systemone_body(scenario, request.body()));
  }
  return reply(404, R"({"error":"NOT_FOUND"})");
}

void serve(tcp::socket socket) {
  const auto seen = [](const vellumo::fakes::HttpRequest& request) {
    last_request_ms.store(ms_since_start());
    record(
        {{"request", std::string(request.method_string()) + " " + std::string(request.target())}});
  };
  vellumo::fakes::serve_connection(std::move(socket), seen, answer);
}

// The value after `flag` on the command line, or "".
std::string flag_value(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

void watch_stdin(int exit_code) {
  std::thread([exit_code] {
    char byte = 0;
    while (std::cin.get(byte)) {
    }
    end_with(exit_code);
  }).detach();
}

void watch_time(const Json& scenario, long idle_seconds) {
  const std::int64_t exit_after = scenario.value("exit_after_ms", std::int64_t{-1});
  const int exit_code = scenario.value("exit_code", 0);
  std::thread([=] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = ms_since_start();
      if (exit_after >= 0 && now >= exit_after) end_with(exit_code);
      if (idle_seconds > 0 && now - last_request_ms.load() >= idle_seconds * 1000) end_with(0);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string key = env_text("VELLUMO_DECISION_CHILD_KEY");
  record({{"argv", args}, {"key", key.empty() ? Json() : Json(key)}, {"pid", getpid()}});
  const std::string port = flag_value(args, "--port");
  if (port.empty()) {
    std::cerr << "fake_decision_provider: no --port\n";
    return 2;
  }
  const Json scenario = read_scenario();
  if (!scenario.value("ignore_stdin", false)) {
    watch_stdin(scenario.value("exit_code", 0));
  }
  watch_time(scenario, std::strtol(flag_value(args, "--idle-exit-seconds").c_str(), nullptr, 10));
  if (scenario.value("never_listen", false)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("listen_after_ms", 0)));
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, {boost::asio::ip::make_address_v4("127.0.0.1"),
                                   static_cast<unsigned short>(std::stoi(port))});
  std::cerr << "fake_decision_provider listening on " << port << std::endl;
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket)).detach();
  }
}
