// fake_hermes: stands in for the Hermes agent program that the continuity supervisor starts
// for a resume. Tests install it as "<HERMES_HOME>/bin/hermes.exe".
//
// Each run appends one JSON line to "<HERMES_HOME>/fake-hermes-runs.jsonl":
//   {"argv": [<its arguments>], "env": {<its whole environment>}, "query": <the bytes of the
//    file after --query-file, null when it cannot be read>, "pid": <pid>,
//    "replies": [{"step": "claim", "status": 200, "body": <reply>}, ...],
//    "descendant_pid": <pid of the process it started, "hang" only>}
// and then works on the task VELLUMO_CONTINUITY_RESUME_TASK_ID through the continuity API on
// 127.0.0.1:<port> as "<HERMES_HOME>/fake-hermes-scenario.json" says (no file: "nothing"):
//   "scenario"   "nothing"   touch nothing
//                "claim"     claim the task and stop there
//                "handoff"   claim, checkpoint (keeping the task's receipts) and hand off
//                "complete"  claim and complete
//                "exit"      touch nothing
//                "hang"      start one more process of its own (which sleeps) and sleep
//                            forever, so that only ending the whole tree stops them
//   "exit_code"  the code it ends with (default 0)
//   "port"       the API's port (default 11435)
// It works as worker "fake-hermes". The line is written once the API steps are done.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files/known_folders.h"
#include "platform/process/process.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;

constexpr const char* kWorker = "fake-hermes";
constexpr const char* kDescendantFlag = "--fake-hermes-descendant";

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

char** environment_entries() {
#ifdef _WIN32
  return _environ;
#else
  return environ;
#endif
}

Json environment() {
  Json env = Json::object();
  for (char** entry = environment_entries(); *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=', 1);
    if (equals != std::string::npos) {
      env[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  return env;
}

Json query_bytes(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--query-file") {
      auto bytes = read_whole(args[i + 1]);
      return bytes ? Json(*bytes) : Json(nullptr);
    }
  }
  return nullptr;
}

// One POST to the continuity API: {"step", "status", "body"}; status 0 when it failed.
Json post(std::uint16_t port, const std::string& step, const std::string& target,
          const Json& body) {
  try {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body.dump();
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    const Json parsed = Json::parse(response.body(), nullptr, false);
    return {{"step", step},
            {"status", response.result_int()},
            {"body", parsed.is_discarded() ? Json(response.body()) : parsed}};
  } catch (const std::exception& failure) {
    return {{"step", step}, {"status", 0}, {"body", failure.what()}};
  }
}

// The API steps of `scenario` on task `id`, each reply in order; stops at the first refusal.
Json work_on_task(const std::string& scenario, std::uint16_t port, const std::string& id) {
  Json replies = Json::array();
  if (scenario != "claim" && scenario != "handoff" && scenario != "complete") {
    return replies;
  }
  const std::string base = "/v1/vellumo/continuity/tasks/" + id;
  replies.push_back(post(port, "claim", base + "/claim", {{"worker_id", kWorker}}));
  const Json& claimed = replies.back();
  if (claimed["status"] != 200 || scenario == "claim") {
    return replies;
  }
  const Json owner = {{"worker_id", kWorker}, {"fence", claimed["body"].value("fence", 0)}};
  if (scenario == "complete") {
    Json body = owner;
    body["verification_evidence"] = "fake-hermes verified the step";
    replies.push_back(post(port, "complete", base + "/complete", body));
    return replies;
  }
  Json checkpoint = owner;
  checkpoint["summary"] = "fake-hermes did one step";
  checkpoint["next_action"] = "Continue after the fake-hermes step";
  checkpoint["evidence_refs"] = Json::array();
  checkpoint["effects"] = claimed["body"].value("effects", Json::array());
  replies.push_back(post(port, "checkpoint", base + "/checkpoint", checkpoint));
  if (replies.back()["status"] == 200) {
    replies.push_back(post(port, "handoff", base + "/handoff", owner));
  }
  return replies;
}

[[noreturn]] void sleep_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// A process of its own kind that sleeps, in this one's process group (or job).
std::uint32_t start_descendant() {
  vellumo::platform::ProcessSpec spec{.program = vellumo::platform::executable_dir() / "hermes.exe",
                                      .args = {kDescendantFlag}};
  spec.own_process_group = false;
  auto child = vellumo::platform::spawn_process(spec);
  return child ? (*child)->pid() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == kDescendantFlag) {
    sleep_forever();
  }
  const char* home_text = std::getenv("HERMES_HOME");
  if (home_text == nullptr || *home_text == '\0') {
    return 3;
  }
  const fs::path home(home_text);
  const auto scenario_text = read_whole(home / "fake-hermes-scenario.json");
  const Json scenario =
      scenario_text ? Json::parse(*scenario_text, nullptr, false) : Json::object();
  if (!scenario.is_object()) {
    return 4;
  }
  const std::string kind = scenario.value("scenario", "nothing");
  const char* task_id = std::getenv("VELLUMO_CONTINUITY_RESUME_TASK_ID");
  Json record = {{"argv", args},
                 {"env", environment()},
                 {"query", query_bytes(args)},
                 {"pid", vellumo::platform::process_id()}};
  record["replies"] = work_on_task(kind, scenario.value("port", std::uint16_t{11435}),
                                   task_id != nullptr ? task_id : "");
  if (kind == "hang") {
    record["descendant_pid"] = start_descendant();
  }
  std::ofstream(home / "fake-hermes-runs.jsonl", std::ios::app)
      << record.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n'
      << std::flush;
  if (kind == "hang") {
    sleep_forever();
  }
  return scenario.value("exit_code", 0);
}
