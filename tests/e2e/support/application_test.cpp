/*
 * Starts the application for the end-to-end tests, writes the settings files it is given under the
 * local application data folder, and polls it until it is ready. Tests save a route first, then
 * call start_application, then wait_for_health, which needs the process that start_application
 * puts in app_. The application's output goes to one file under root(), which TearDown prints when
 * a test has failed.
 */
#include "e2e/support/application_test.h"

#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "fakes/loopback_client.h"
#include "support/file_text.h"

namespace vellumo::testing {

namespace {

// One answer of GET /health, none when the API does not answer (yet).
std::optional<HttpAnswer> try_health() {
  // A refused connection is normal while the application is starting, so an exception becomes "no
  // answer" and the caller's loop goes on.
  try {
    return http_exchange(api_port, HttpCall{});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The address reuse option is left unset, so on POSIX systems the bind can also fail while old
// connections on the port linger, not just while someone listens. The acceptor closes on return,
// which leaves the port free again.
bool port_bindable_without_reuse(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io);
  boost::system::error_code error;
  listener.open(boost::asio::ip::tcp::v4(), error);
  if (!error) listener.bind({boost::asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

}  // namespace

// The process object is destroyed before its output is read, and the base class is torn down last
// because the output file lies under root().
void ApplicationTest::TearDown() {
  app_.reset();
  if (HasFailure()) std::cerr << "Application output:\n" << application_output() << "\n";
  TempAppDataTest::TearDown();
}

void ApplicationTest::start_application(std::map<std::string, std::optional<std::string>> env) {
  app_.emplace(root() / "vellumo-output.txt", std::move(env));
}

std::string ApplicationTest::application_output() const {
  return read_text(root() / "vellumo-output.txt").value_or("");
}

void ApplicationTest::save_local_engine_route() const {
  // The port is a literal here and does not follow a change to engine_port.
  save_backend_route("local", "http://127.0.0.1:11436/v1");
  write_text(local_app_data() / "Vellumo" / "autoload-saved-model.txt", "0");
}

void ApplicationTest::save_backend_route(std::string_view mode, std::string_view base_url) const {
  const nlohmann::ordered_json route = {{"mode", mode},
                                        {"baseUrl", base_url},
                                        {"model", "local-model"},
                                        {"runtimeSelectionVersion", 1}};
  write_text(local_app_data() / "Vellumo" / "backend-route.json", route.dump());
}

void ApplicationTest::save_last_model(const std::filesystem::path& model) const {
  const nlohmann::ordered_json last_model = {{"model_path", model.string()},
                                             {"context", 8192},
                                             {"parallel_slots", 1},
                                             {"vision_projector_path", nullptr},
                                             {"flash_attention", false},
                                             {"speculative_decoding", false},
                                             {"speculative_mode", "none"},
                                             {"draft_model_path", ""},
                                             {"draft_tokens", 0},
                                             {"performance_mode", "auto"},
                                             {"gpu_profile", ""}};
  write_text(local_app_data() / "Vellumo" / "last-model.json", last_model.dump(2));
}

// Needs a started application, as app_ is dereferenced without a check. A body that is not JSON
// reaches accept as a discarded value. Both ways of giving up record a test failure and return
// nothing, so callers assert on the result to stop.
std::optional<std::pair<unsigned, nlohmann::json>> ApplicationTest::wait_for_health(
    const std::function<bool(const nlohmann::json&)>& accept) {
  const auto until = std::chrono::steady_clock::now() + start_deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (auto answer = try_health()) {
      auto body = nlohmann::json::parse(answer->body, nullptr, false);
      if (accept(body)) return std::pair{answer->status, std::move(body)};
    }
    // A zero timeout only looks whether the process has ended, so a crash at start-up fails at
    // once with its exit status instead of using up the deadline.
    if (auto ended = app_->wait_for_exit(std::chrono::seconds{0})) {
      ADD_FAILURE() << "The application ended early: " << platform::describe_exit(*ended);
      return std::nullopt;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  ADD_FAILURE() << "/health did not give the expected answer within the deadline";
  return std::nullopt;
}

void wait_for_engine_port_free() {
  const auto until = std::chrono::steady_clock::now() + start_deadline;
  while (!port_bindable_without_reuse(engine_port) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(poll_interval);
  }
  // Probes once more, since the loop may have ended by the deadline. A fatal assertion leaves only
  // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(port_bindable_without_reuse(engine_port)) << "engine port stays busy";
}

}  // namespace vellumo::testing
