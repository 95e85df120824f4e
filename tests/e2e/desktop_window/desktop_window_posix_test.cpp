// The real application, started offscreen with a fresh LOCALAPPDATA and the stand-in
// nvidia-smi first on PATH: its window shows the embedded page on the page's own origin, keeps
// remote content out, answers commands that wait for the network without blocking the window,
// reports the GPU's heat, records its layout, keeps the browser engine's data in the
// application data folder, answers the Hugging Face commands from a stand-in Hub, and a quit
// signal ends it with exit code 0.
// The page is observed through the browser engine's DevTools endpoint.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e/desktop_window/devtools_client.h"
#include "e2e/support/running_vellumo.h"
#include "fakes/fake_hub.h"
#include "fakes/fake_nvidia_smi.h"
#include "fakes/fake_vision_provider.h"
#include "fakes/loopback_client.h"
#include "platform/process/process.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/ports.h"
#include "support/start_local_model_args.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bounds for liveness only: the browser engine's first start can be slow.
constexpr auto page_load_deadline = 120s;
constexpr auto exit_deadline = 60s;
constexpr auto poll_interval = 200ms;

constexpr std::string_view page_origin = "vellumo://localhost/";

class DesktopWindowTest : public TempAppDataTest {
 protected:
  // The user's home and the XDG folders are the test's own, so nothing can land in the real
  // ones and the test sees what would.
  void SetUp() override {
    TempAppDataTest::SetUp();
    prepare_app_data();
    auto env = smi_.child_env();
    env.merge(std::map<std::string, std::optional<std::string>>{
        {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devtools_port_)},
        {"HOME", home().string()},
        {"XDG_DATA_HOME", (home() / "data").string()},
        {"XDG_CACHE_HOME", (home() / "cache").string()},
        {"XDG_CONFIG_HOME", (home() / "config").string()}});
    app_.emplace(output_file(), std::move(env));
  }

  void TearDown() override {
    app_.reset();
    if (HasFailure()) {
      std::cerr << "Application output:\n" << read_text(output_file()).value_or("") << "\n";
    }
    TempAppDataTest::TearDown();
  }

  // Files the application finds at its start; none unless a test says so.
  virtual void prepare_app_data() {}

  std::filesystem::path output_file() const { return root() / "vellumo-output.txt"; }
  std::filesystem::path home() const { return root() / "home"; }

  // The DevTools target of the page once it shows a document on the page's origin titled
  // "Vellumo"; fails the test when that does not happen in time or the application ends.
  nlohmann::json wait_for_loaded_page() {
    const auto until = Clock::now() + page_load_deadline;
    while (Clock::now() < until) {
      if (auto page = loaded_page()) return *page;
      if (auto ended = app_->wait_for_exit(0s)) {
        ADD_FAILURE() << "The application ended early: " << platform::describe_exit(*ended);
        return {};
      }
      std::this_thread::sleep_for(poll_interval);
    }
    ADD_FAILURE() << "The page did not load within the deadline";
    return {};
  }

  // The lines of LOCALAPPDATA/Vellumo/diagnostics.jsonl, in order.
  std::vector<std::string> diagnostic_lines() const {
    std::vector<std::string> lines;
    std::istringstream text(
        read_text(local_app_data() / "Vellumo" / "diagnostics.jsonl").value_or(""));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // The "event" of each diagnostic line, in order.
  std::vector<std::string> diagnostic_events() const {
    std::vector<std::string> events;
    for (const auto& line : diagnostic_lines()) {
      events.push_back(nlohmann::json::parse(line).value("event", ""));
    }
    return events;
  }

  // Evaluates `expression` in the loaded page.
  nlohmann::json evaluate(const std::string& expression) {
    if (page_.is_null()) page_ = wait_for_loaded_page();
    if (page_.is_null()) throw std::runtime_error("The page did not load");
    return evaluate_in_page(devtools_port_, page_["id"], expression);
  }

  // JavaScript: a promise of the window command's outcome as JSON text, {"value": <answer>} or
  // {"error": "<text>"}, called the way the page does, through its `vellumoShell`.
  static std::string bridge_call(const std::string& command, const nlohmann::json& args) {
    return "vellumoShell.invoke(" + nlohmann::json(command).dump() + ", " + args.dump() +
           ").then((value) => JSON.stringify({value}), (error) => JSON.stringify({error}))";
  }

  // Calls the window command `command` from the page and answers its parsed outcome.
  nlohmann::json invoke_from_page(const std::string& command, const nlohmann::json& args) {
    return nlohmann::json::parse(evaluate(bridge_call(command, args)).get<std::string>());
  }

  // The thermal state get_vgpu_status answers the page once `ready` holds for it, asked every
  // poll interval; null when it does not within the page deadline.
  nlohmann::json thermal_when(const std::function<bool(const nlohmann::json&)>& ready) {
    const auto until = Clock::now() + page_load_deadline;
    while (Clock::now() < until) {
      const auto status = invoke_from_page("get_vgpu_status", nlohmann::json::object());
      if (ready(status["value"]["thermal"])) return status["value"]["thermal"];
      std::this_thread::sleep_for(poll_interval);
    }
    return nullptr;
  }

  // Answers nothing until a test scripts it: no GPU.
  FakeNvidiaSmi smi_;
  const std::uint16_t devtools_port_ = ephemeral_loopback_port();
  std::optional<RunningVellumo> app_;

 private:
  nlohmann::json page_;  // the page's DevTools target, once loaded

  std::optional<nlohmann::json> loaded_page() const {
    try {
      for (const auto& target : devtools_targets(devtools_port_)) {
        if (target.value("type", "") == "page" &&
            target.value("url", "").starts_with(page_origin) &&
            target.value("title", "") == "Vellumo") {
          return target;
        }
      }
    } catch (const std::exception&) {
      // The DevTools endpoint is not listening yet.
    }
    return std::nullopt;
  }
};

TEST_F(DesktopWindowTest, ShowsTheEmbeddedPageOnItsOwnOriginAfterRecordingTheStart) {
  const nlohmann::json page = wait_for_loaded_page();
  ASSERT_FALSE(page.is_null());
  EXPECT_EQ(page["url"], "vellumo://localhost/index.html");

  const auto lines = diagnostic_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(nlohmann::json::parse(lines.front())["event"], "desktop_started");
  EXPECT_NE(lines.front().find(R"("fields":{})"), std::string::npos) << lines.front();
}

struct BridgeCase {
  std::string command;
  nlohmann::json expected_reply;
};

TEST_F(DesktopWindowTest, BridgeRunsWindowCommandsForThePage) {
  const BridgeCase cases[] = {
      {"get_app_version",
       {{"value", {{"appVersion", VELLUMO_VERSION}, {"buildRevision", nullptr}}}}},
      {"no_such_command", {{"error", "Command no_such_command not found"}}},
  };
  for (const auto& [command, expected_reply] : cases) {
    EXPECT_EQ(invoke_from_page(command, nlohmann::json::object()), expected_reply) << command;
  }
}

TEST_F(DesktopWindowTest, PageLoadsNothingFromElsewhereAndStaysOnItsOrigin) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor elsewhere(
      io, {boost::asio::ip::address_v4::loopback(), ephemeral_loopback_port()});
  const std::string elsewhere_url =
      "http://127.0.0.1:" + std::to_string(elsewhere.local_endpoint().port()) + "/probe";
  const std::string quoted_url = nlohmann::json(elsewhere_url).dump();

  // A request that got through would hang on the silent listener: the race reports it.
  const std::string loads = R"(
    const outcome = (promise) => Promise.race([
        promise.then(() => 'loaded', () => 'refused'),
        new Promise((resolve) => setTimeout(() => resolve('pending'), 10000))]);
    Promise.all([
      outcome(fetch()" + quoted_url +
                            R"()),
      outcome(new Promise((resolve, reject) => {
        const image = new Image();
        image.onload = resolve;
        image.onerror = reject;
        image.src = )" + quoted_url +
                            R"(;
      })),
    ]))";
  EXPECT_EQ(evaluate(loads), nlohmann::json::array({"refused", "refused"}));

  evaluate("location.href = " + quoted_url + "; 'asked'");
  // A navigation that was let through commits within moments; give it ample time to show.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(evaluate("location.href"), "vellumo://localhost/index.html");

  elsewhere.non_blocking(true);
  boost::system::error_code no_connection;
  boost::asio::ip::tcp::socket connection(io);
  elsewhere.accept(connection, no_connection);
  EXPECT_EQ(no_connection, boost::asio::error::would_block)
      << "something reached " << elsewhere_url;
}

TEST_F(DesktopWindowTest, ACommandThatWaitsForTheNetworkLeavesTheWindowFree) {
  FakeVisionProvider provider;
  provider.hold_models();
  const nlohmann::json args = {{"endpoint", provider.base_url()}, {"apiKey", ""}};

  evaluate("window.heldModels = " + bridge_call("list_vl_models", args) + "; 'started'");
  ASSERT_TRUE(provider.wait_for_requests(1));

  // The provider still holds the model list, and the window answers meanwhile.
  EXPECT_EQ(invoke_from_page("get_app_version", nlohmann::json::object())["value"]["appVersion"],
            VELLUMO_VERSION);
  EXPECT_EQ(evaluate(R"(Promise.race([
                         window.heldModels.then(() => 'answered'),
                         new Promise((resolve) => setTimeout(resolve, 0, 'waiting'))]))"),
            "waiting");
  provider.release_models();
  const auto reply = nlohmann::json::parse(evaluate("window.heldModels").get<std::string>());
  ASSERT_TRUE(reply.contains("value")) << reply.dump();
  EXPECT_EQ(reply["value"]["models"].size(), 2u) << reply.dump();
}

TEST_F(DesktopWindowTest, AHotGpuTurnsTheTierCriticalAndTheLatchHoldsAdmission) {
  const auto row = [](int temperature) {
    return "GPU-p100, Tesla P100-PCIE-16GB, " + std::to_string(temperature) +
           ", 97, 15000, 16384, Not Active, Not Active, 1328, 715, 125.00, 125.00, 250.00, 1384\n";
  };
  smi_.script("sensors", {.output = row(85)});
  const auto rows = invoke_from_page("get_gpu_thermals", nlohmann::json::object());
  ASSERT_TRUE(rows.contains("value")) << rows.dump();
  EXPECT_EQ(rows["value"][0]["tempC"], 85);

  // The monitor samples at its start and then every period.
  const auto hot = thermal_when([](const nlohmann::json& thermal) {
    return thermal["tier"] == "critical";
  });
  ASSERT_FALSE(hot.is_null()) << "the tier never became critical";
  EXPECT_EQ(hot["temperatureC"], 85);
  EXPECT_EQ(hot["gpuName"], "Tesla P100-PCIE-16GB");
  EXPECT_EQ(hot["criticalC"], 82);
  EXPECT_EQ(hot["admissionBlocked"], true);

  // Cooled below the recovery threshold, the latch holds the tier and the admission block for
  // the cool hold.
  smi_.script("sensors", {.output = row(60)});
  const auto cooled = thermal_when([](const nlohmann::json& thermal) {
    return thermal["temperatureC"] == 60;
  });
  ASSERT_FALSE(cooled.is_null()) << "the monitor never sampled 60 °C";
  EXPECT_EQ(cooled["tier"], "critical");
  EXPECT_EQ(cooled["admissionBlocked"], true);
  EXPECT_FALSE(cooled["coolSinceMs"].is_null());
}

TEST_F(DesktopWindowTest, RecordsTheWindowsPlaceOnAFirstRun) {
  ASSERT_FALSE(wait_for_loaded_page().is_null());
  const auto file = local_app_data() / "Vellumo" / "window-layout.json";

  const auto until = Clock::now() + page_load_deadline;
  while (!std::filesystem::exists(file) && Clock::now() < until) {
    std::this_thread::sleep_for(poll_interval);
  }

  const auto layout = nlohmann::json::parse(read_text(file).value_or("null"));
  ASSERT_TRUE(layout.is_object()) << "no window-layout.json";
  EXPECT_EQ(layout["version"], 1);
  EXPECT_EQ(layout["normal"]["right"].get<int>() - layout["normal"]["left"].get<int>(), 1440);
  EXPECT_EQ(layout["normal"]["bottom"].get<int>() - layout["normal"]["top"].get<int>(), 960);
  EXPECT_EQ(layout["scale"], 1.0);
  EXPECT_EQ(layout["maximized"], false);
  EXPECT_EQ(layout["fullscreen"], false);
  EXPECT_EQ(layout["decorated"], true);
}

// The browser engine's storage and cache folders anywhere under `root`.
std::vector<std::filesystem::path> browser_engine_data_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename();
    if (name == "Local Storage" || name == "Session Storage" || name == "Cache") {
      found.push_back(it->path());
    }
  }
  return found;
}

// Qt 6.4 writes a named profile's preferences file into its default folder when the profile is
// made, before its storage can be placed; storage and cache never go there.
TEST_F(DesktopWindowTest, KeepsTheBrowserEnginesDataInTheApplicationDataFolder) {
  EXPECT_EQ(evaluate("localStorage.setItem('probe', 'kept'); localStorage.getItem('probe')"),
            "kept");

  const auto storage = local_app_data() / "Vellumo" / "WebEngine";
  const auto holds_storage = [&] {
    return std::filesystem::is_directory(storage / "Local Storage") &&
           std::filesystem::is_directory(storage / "Cache");
  };
  const auto until = Clock::now() + page_load_deadline;
  while (!holds_storage() && Clock::now() < until) std::this_thread::sleep_for(poll_interval);

  EXPECT_TRUE(holds_storage()) << storage;
  EXPECT_EQ(browser_engine_data_under(home()), std::vector<std::filesystem::path>{});
  EXPECT_FALSE(std::filesystem::exists(local_app_data() / "ai.ostrafy.vellumo"));
}

// The test engine stands in for llama-server, found through the engine lookup's variable.
class DesktopModelLoadTest : public DesktopWindowTest {
 protected:
  DesktopModelLoadTest() : engine_("VELLUMO_LLAMA_SERVER", VELLUMO_FAKE_ENGINE) {}

  // The saved route selects the managed local engine instead of a first run's BrambleDex.
  void prepare_app_data() override {
    std::filesystem::create_directories(local_app_data() / "Vellumo");
    write_text(local_app_data() / "Vellumo" / "backend-route.json",
               R"({"mode": "local", "baseUrl": "http://127.0.0.1:11436/v1", "model": "local-model",
                   "runtimeSelectionVersion": 1})");
  }

  // The pid of the engine the load started, from its "engine_start" log entry.
  std::optional<int> engine_pid() {
    const auto logs = invoke_from_page("get_inference_logs", nlohmann::json::object());
    for (const auto& entry : logs["value"]) {
      if (entry.value("stage", "") == "engine_start") {
        return std::stoi(entry["message"].get<std::string>().substr(sizeof("llama-server PID")));
      }
    }
    return std::nullopt;
  }

 private:
  ScopedEnv engine_;
};

TEST_F(DesktopModelLoadTest, LoadsAModelFromThePageServesItAndStopsTheEngineOnQuit) {
  const auto model = root() / "models" / "tiny model.gguf";
  std::filesystem::create_directories(model.parent_path());
  write_text(model, "GGUF" + std::string(4092, '\0'));
  const auto reply =
      invoke_from_page("start_local_model", start_local_model_args(model.string(), 8192));

  ASSERT_EQ(reply, (nlohmann::json{
                       {"value", "Model loaded. Context 8192. OpenAI API: http://127.0.0.1:11435/v1"}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(local_app_data() / "Vellumo" / "last-model.json"));
  const auto chat = http_exchange(
      11435, {.method = "POST",
              .target = "/v1/chat/completions",
              .body = nlohmann::json{{"model", "tiny model.gguf"},
                                     {"messages", {{{"role", "user"}, {"content", "Hi"}}}}}
                          .dump(),
              .headers = {{"Content-Type", "application/json"}}});
  EXPECT_EQ(chat.status, 200u) << chat.body;
  const auto pid = engine_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, 0), 0) << "the engine runs";

  app_->send_signal(SIGTERM);
  ASSERT_TRUE(app_->wait_for_exit(exit_deadline));

  EXPECT_NE(::kill(*pid, 0), 0) << "no engine outlives the application";
}

// The fake Hub stands in for the Hugging Face Hub, named through the test-hooks build's
// variable.
class DesktopHubTest : public DesktopWindowTest {
 protected:
  FakeHub hub_;
  const std::string sha_ = std::string(40, 'b');

 private:
  ScopedEnv root_{"VELLUMO_TEST_HF_ROOT", hub_.root().c_str()};
};

TEST_F(DesktopHubTest, TheHubCommandsAnswerThePage) {
  hub_.set_search(nlohmann::json::array(
      {{{"id", "Qwen/Qwen2.5-GGUF"}, {"downloads", 7}, {"gated", "auto"}}, {{"id", "bad"}}}));
  EXPECT_EQ(invoke_from_page("hf_search_models", {{"query", "  qwen 2.5 "}}),
            (nlohmann::json{{"value", nlohmann::json::array({{{"id", "Qwen/Qwen2.5-GGUF"},
                                                              {"downloads", 7},
                                                              {"likes", 0},
                                                              {"gated", true}}})}}));
  ASSERT_EQ(hub_.requests().size(), 1u);
  EXPECT_EQ(hub_.requests()[0].target,
            "/api/models?search=qwen+2.5&filter=gguf&sort=downloads&direction=-1&limit=20");
  EXPECT_EQ(invoke_from_page("hf_search_models", {{"query", std::string(121, 'q')}}),
            (nlohmann::json{{"error", "Search query is too long"}}));

  hub_.set_repo("org/M-GGUF", sha_,
                {hub_file_entry("m-1-of-2.gguf", 4), hub_file_entry("m-2-of-2.gguf", 5)});
  const auto listing =
      invoke_from_page("hf_list_ggufs", {{"repo", "org/M-GGUF"}, {"token", nullptr}});
  ASSERT_TRUE(listing.contains("value")) << listing.dump();
  EXPECT_EQ(listing["value"]["variants"].size(), 1u) << listing.dump();
  EXPECT_EQ(listing["value"]["variants"][0]["sizeBytes"], 9) << listing.dump();

  const auto model = root() / "hub-model.gguf";
  write_text(model,
             GgufBuilder{.entries = {gguf_u32_entry("llama.context_length", 32768)}}.bytes());
  hub_.serve_file("org/M-GGUF", sha_, "m-1-of-2.gguf", model);
  const nlohmann::json probe = {
      {"repo", "org/M-GGUF"}, {"revision", sha_}, {"filename", "m-1-of-2.gguf"}, {"token", "hf_x"}};
  EXPECT_EQ(invoke_from_page("hf_get_gguf_context", probe), (nlohmann::json{{"value", 32768}}));
  auto main_probe = probe;
  main_probe["revision"] = "main";
  EXPECT_EQ(invoke_from_page("hf_get_gguf_context", main_probe),
            (nlohmann::json{{"error", "Invalid Hugging Face revision"}}));
  hub_.set_answer("/org/M-GGUF/resolve/" + sha_ + "/m-1-of-2.gguf", {.status = 401, .body = "{}"});
  EXPECT_EQ(invoke_from_page("hf_get_gguf_context", probe),
            (nlohmann::json{{"error", "Cannot read GGUF metadata: HTTP 401 Unauthorized"}}));
  for (const auto& request : hub_.requests()) {
    if (request.listener == "files") {
      EXPECT_EQ(request.header("authorization"), std::nullopt);
    }
  }
}

TEST_F(DesktopHubTest, AQuickCommandAnswersWhileTheHubHoldsASearch) {
  hub_.hold("/api/models");
  evaluate("window.heldSearch = " + bridge_call("hf_search_models", {{"query", "q"}}) +
           "; 'started'");
  ASSERT_TRUE(hub_.wait_for_requests(1));

  EXPECT_EQ(invoke_from_page("get_app_version", nlohmann::json::object())["value"]["appVersion"],
            VELLUMO_VERSION);
  EXPECT_EQ(evaluate(R"(Promise.race([
                         window.heldSearch.then(() => 'answered'),
                         new Promise((resolve) => setTimeout(resolve, 0, 'waiting'))]))"),
            "waiting");
  hub_.release("/api/models");
  EXPECT_EQ(nlohmann::json::parse(evaluate("window.heldSearch").get<std::string>()),
            (nlohmann::json{{"value", nlohmann::json::array()}}));
}

class DesktopQuitSignalTest : public DesktopWindowTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(DesktopQuitSignalTest, EndsTheApplicationWithExitCodeZeroAndRecordsTheQuit) {
  ASSERT_FALSE(wait_for_loaded_page().is_null());

  app_->send_signal(GetParam());
  const auto status = app_->wait_for_exit(exit_deadline);

  ASSERT_TRUE(status) << "still running after the quit signal";
  EXPECT_EQ(platform::describe_exit(*status), "exit code: 0");
  const auto events = diagnostic_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "desktop_quit_requested");
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopQuitSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& signal_case) {
                           return signal_case.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

}  // namespace
}  // namespace vellumo::testing
