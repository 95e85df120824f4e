/*
 * Reaches the browser engine's DevTools endpoint in two ways: plain HTTP for the list of targets,
 * and a WebSocket for running JavaScript in one of them. A caller picks a target from the list and
 * passes its id to the evaluation. Each call opens its own connection and blocks until its answer
 * arrives, so nothing is kept here between calls.
 */
#include "e2e/desktop_window/devtools_client.h"

#include <stdexcept>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fakes/loopback_client.h"

namespace vellumo::testing {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Reads messages until the answer to the call with `id`; DevTools events in between are skipped.
nlohmann::json read_answer(websocket::stream<tcp::socket>& stream, int id) {
  for (;;) {
    beast::flat_buffer buffer;
    stream.read(buffer);
    auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    // An event carries no "id", so the default -1 keeps it from matching a call's id of 1.
    if (message.value("id", -1) == id) return message;
  }
}

}  // namespace

nlohmann::json devtools_targets(std::uint16_t port) {
  const HttpAnswer answer = http_exchange(port, HttpCall{.method = "GET", .target = "/json/list"});
  auto targets = nlohmann::json::parse(answer.body);
  if (answer.status != 200 || !targets.is_array()) {
    throw std::runtime_error("Unexpected DevTools target list: " + answer.body);
  }
  return targets;
}

nlohmann::json evaluate_in_page(std::uint16_t port, const std::string& target_id,
                                const std::string& expression) {
  net::io_context io;
  websocket::stream<tcp::socket> stream(io);
  stream.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  stream.handshake("127.0.0.1:" + std::to_string(port), "/devtools/page/" + target_id);
  // One connection carries one call, so the fixed id 1 cannot clash with another.
  const nlohmann::json call = {
      {"id", 1},
      {"method", "Runtime.evaluate"},
      {"params", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}}};
  stream.write(net::buffer(call.dump()));
  const nlohmann::json answer = read_answer(stream, 1);
  beast::error_code ignored;
  stream.close(websocket::close_code::normal, ignored);
  // A rejected call has no "result"; JavaScript that throws has one, with "exceptionDetails"
  // inside.
  if (!answer.contains("result") || answer["result"].contains("exceptionDetails")) {
    throw std::runtime_error("Evaluation failed: " + answer.dump());
  }
  // An expression that yields undefined has no "value" and becomes null.
  return answer["result"]["result"].value("value", nlohmann::json());
}

}  // namespace vellumo::testing
