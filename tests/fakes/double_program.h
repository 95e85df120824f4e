#pragma once
// What the stand-in programs for outside programs share: their scenario file, their record
// file and their HTTP serving loop. Header-only, for small programs of one file each.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace vellumo::fakes {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The value of an environment variable, "" when unset.
inline std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The JSON object in the file the variable `name` names; an empty object when there is no such
// file or it holds no object.
inline nlohmann::json read_json_object_file(const char* name) {
  std::ifstream in(env_text(name), std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

// Appends `line` to the file the variable `name` names, when it is set, in one write with its
// line feed, so that a reader sees a line partly only while it is being written. Thread-safe.
inline void append_json_line(const char* name, const nlohmann::json& line) {
  static std::mutex mutex;
  const std::string path = env_text(name);
  if (path.empty()) return;
  const std::string text = line.dump() + '\n';
  std::lock_guard lock(mutex);
  std::ofstream(path, std::ios::app | std::ios::binary).write(text.data(), text.size());
}

// A callable that appends {"request": "<METHOD> <target>"} to the file the variable
// `record_variable` names (see append_json_line), for serve_connection's `seen`.
inline std::function<void(const HttpRequest&)> request_recorder(const char* record_variable) {
  return [record_variable](const HttpRequest& request) {
    append_json_line(record_variable, {{"request", std::string(request.method_string()) + " " +
                                                       std::string(request.target())}});
  };
}

// When `scenario` has "exit_after_ms", ends the program with "exit_code" (default 3) that many
// milliseconds from now, from a thread of its own.
inline void schedule_scripted_exit(const nlohmann::json& scenario) {
  if (!scenario.contains("exit_after_ms")) return;
  const int code = scenario.value("exit_code", 3);
  const std::chrono::milliseconds after(scenario["exit_after_ms"].get<long long>());
  std::thread([code, after] {
    std::this_thread::sleep_for(after);
    std::_Exit(code);
  }).detach();
}

// Answers the requests of one connection with `answer` until the client closes it or asks for
// no keep-alive; `seen` is told of each request first. An answer marked chunked goes out in
// chunked coding, with no declared length; every other one with its Content-Length.
inline void serve_connection(boost::asio::ip::tcp::socket socket,
                             const std::function<void(const HttpRequest&)>& seen,
                             const std::function<HttpResponse(const HttpRequest&)>& answer) {
  namespace http = boost::beast::http;
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::beast::error_code error;
    http::read(socket, buffer, parser, error);
    if (error) return;
    const auto request = parser.release();
    seen(request);
    auto response = answer(request);
    response.keep_alive(request.keep_alive());
    if (!response.chunked()) response.prepare_payload();
    http::write(socket, response, error);
    if (error || !request.keep_alive()) return;
  }
}

}  // namespace vellumo::fakes
