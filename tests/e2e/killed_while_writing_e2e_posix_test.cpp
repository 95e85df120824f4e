// The real application SIGKILLed while it writes its stores, at several moments, then started
// again: every file it finds loads or is swept, nothing half-written is used, and the next
// session restore or disk recall works. The test engine is its llama-server, loaded at each start
// by the start-up restore of a small model.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/application_test.h"
#include "fakes/fake_engine.h"
#include "fakes/loopback_client.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/process_exists.h"

namespace vellumo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kModelName = "tiny.gguf";

// When to kill the application: once `new_files` files whose names end with `ending` have
// appeared in `folder` since the round began, `delay` later.
struct KillMoment {
  fs::path folder;
  std::string ending;
  int new_files = 1;
  std::chrono::milliseconds delay{0};
};

// Requests sent one after another from a thread of their own, the i-th being `next(i)`, until
// the loop is destroyed or the application stops answering.
class RequestLoop {
 public:
  explicit RequestLoop(std::function<HttpCall(int)> next)
      : thread_([this, next = std::move(next)] {
          for (int i = 0; !stop_; ++i) {
            try {
              (void)http_exchange(api_port, next(i));
            } catch (const std::exception&) {
              return;
            }
          }
        }) {}
  ~RequestLoop() {
    stop_ = true;
    thread_.join();
  }
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

std::set<std::string> file_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A chat completion of the API, with `headers` on top of the content type.
HttpCall chat_call(const json& body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return HttpCall{.method = "POST",
                  .target = "/v1/chat/completions",
                  .body = body.dump(),
                  .headers = std::move(headers)};
}

class KilledWhileWritingTest : public ApplicationTest {
 protected:
  void SetUp() override {
    ApplicationTest::SetUp();
    // An engine outlives the application that is killed under it and would stay a zombie of
    // the machine's first process: as a subreaper this process inherits and reaps it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path model = root() / "models" / std::string(kModelName);
    write_text(model, GgufBuilder{.data_bytes = 4096}.bytes());
    save_backend_route("local", "http://127.0.0.1:11436/v1");
    save_last_model(model);
    env_ = {{"VELLUMO_LLAMA_SERVER", VELLUMO_FAKE_ENGINE},
            {"FAKE_LLAMA_SERVER_LAUNCH_RECORD", launch_record().string()}};
  }

  void TearDown() override {
    app_.reset();
    end_engine();
    ApplicationTest::TearDown();
  }

  fs::path data_dir() const { return local_app_data() / "Vellumo"; }
  fs::path launch_record() const { return root() / "engine-launch.json"; }

  // Starts the application and waits until its start-up restore has loaded the model.
  void start_with_model() {
    ASSERT_NO_FATAL_FAILURE(wait_for_engine_port_free());
    start_application(env_);
    const auto until = Clock::now() + start_deadline;
    while (Clock::now() < until) {
      if (!log_messages("Startup restore of").empty()) break;
      ASSERT_FALSE(app_->wait_for_exit(0s)) << "the application ended early";
      std::this_thread::sleep_for(poll_interval);
    }
    const auto restored = log_messages("Startup restore of");
    ASSERT_EQ(restored.size(), 1u) << "no start-up restore in time";
    ASSERT_NE(restored[0].find(" completed"), std::string::npos) << restored[0];
  }

  // Sends the requests `next` against a started application and kills it by its pid with
  // SIGKILL at `moment`; then ends the engine it had started. The folder is looked at without a
  // pause: a temporary file lives for a few milliseconds.
  void kill_while(const KillMoment& moment, const std::function<HttpCall(int)>& next) {
    std::set<std::string> seen = file_names(moment.folder);
    {
      RequestLoop loop(next);
      const auto until = Clock::now() + 30s;
      int appeared = 0;
      while (appeared < moment.new_files && Clock::now() < until) {
        for (const auto& name : file_names(moment.folder)) {
          appeared += name.ends_with(moment.ending) && seen.insert(name).second ? 1 : 0;
        }
        std::this_thread::yield();
      }
      EXPECT_GE(appeared, moment.new_files) << "the application wrote nothing";
      std::this_thread::sleep_for(moment.delay);
      app_->send_signal(SIGKILL);
      const auto ended = app_->wait_for_exit(exit_deadline);
      ASSERT_TRUE(ended);
      EXPECT_EQ(platform::describe_exit(*ended), "signal: 9");
    }
    end_engine();
  }

  // Ends and reaps the engine of the last launch: a killed application leaves it running.
  void end_engine() {
    const auto record = read_text(launch_record());
    if (!record) return;
    const auto pid = json::parse(*record).at("pid").get<pid_t>();
    end_process(static_cast<std::uint32_t>(pid));
    ::waitpid(pid, nullptr, 0);
    fs::remove(launch_record());
  }

  // The messages of the application's inference log that hold `text`.
  std::vector<std::string> log_messages(std::string_view text) const {
    std::vector<std::string> found;
    try {
      const auto answer = http_exchange(api_port, HttpCall{.target = "/v1/vellumo/logs"});
      for (const auto& entry : json::parse(answer.body, nullptr, false)) {
        const std::string message = entry.value("message", "");
        if (message.find(text) != std::string::npos) found.push_back(message);
      }
    } catch (const std::exception&) {
    }
    return found;
  }

  // Sends `call` and expects a 200.
  void send(const HttpCall& call) const {
    const auto answer = http_exchange(api_port, call);
    ASSERT_EQ(answer.status, 200u) << answer.body;
  }

  std::map<std::string, std::optional<std::string>> env_;
};

// --- Session snapshots -------------------------------------------------------------------

// A request of conversation `name`: its opening message alone, so each conversation keeps one
// key (and the slot a token count of its own).
HttpCall conversation_request(const std::string& name) {
  return chat_call(
      {{"model", kModelName},
       {"max_tokens", 8},
       {"messages", json::array({{{"role", "user"},
                                  {"content", "Conversation " + name + ": " +
                                                  std::string(40 * name.size(), 'x')}}})}});
}

// Three conversations taking turns, so that every request saves the one before it.
HttpCall alternating_request(int i) {
  static const std::string names[] = {"A", "BB", "CCC"};
  return conversation_request(names[i % 3]);
}

class SessionSnapshotKillTest : public KilledWhileWritingTest {
 protected:
  void SetUp() override {
    KilledWhileWritingTest::SetUp();
    env_["VELLUMO_SESSION_SLOT_CACHE"] = "1";
  }

  fs::path slots_dir() const { return data_dir() / "slots"; }

  // The snapshot files of the slots folder.
  std::set<std::string> snapshot_files() const {
    std::set<std::string> names;
    for (const auto& name : file_names(slots_dir())) {
      if (name.starts_with("sess-")) names.insert(name);
    }
    return names;
  }
};

// The application starts a snapshot save only with this much free (and a little more for what
// the test's own run writes meanwhile).
constexpr std::uintmax_t kSnapshotSaveFreeBytes = (18ull << 30) + (1ull << 30);

TEST_F(SessionSnapshotKillTest, EverySnapshotLeftLoadsOrIsSweptAndAnEarlierConversationRestores) {
  if (fs::space(root()).available < kSnapshotSaveFreeBytes) {
    GTEST_SKIP() << "the application saves session snapshots only with 18 GiB free";
  }
  const KillMoment moments[] = {
      {slots_dir(), "-staging", 1, 0ms},  // the engine has staged a save
      {slots_dir(), ".bin", 2, 0ms},      // saves are promoted
      {slots_dir(), "", 4, 3ms},          // a few files later
  };
  for (std::size_t round = 0; round < std::size(moments); ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(start_with_model());
    if (round == 0) {
      // Conversation A is saved whole before any kill: B's restore step checkpoints it.
      ASSERT_NO_FATAL_FAILURE(send(conversation_request("A")));
      ASSERT_NO_FATAL_FAILURE(send(conversation_request("BB")));
      ASSERT_EQ(log_messages("KV tokens for the previous conversation").size(), 1u);
    }
    ASSERT_NO_FATAL_FAILURE(kill_while(moments[round], alternating_request));
  }

  // Leftovers of unfinished saves are swept by the next prune once they are a day old.
  for (const auto& name : snapshot_files()) {
    fs::last_write_time(slots_dir() / name, fs::file_time_type::clock::now() - 25h);
  }
  ASSERT_NO_FATAL_FAILURE(start_with_model());
  ASSERT_NO_FATAL_FAILURE(send(conversation_request("DDDD")));
  ASSERT_NO_FATAL_FAILURE(send(conversation_request("A")));

  EXPECT_EQ(log_messages("Session KV restore skipped").size(), 0u);
  ASSERT_EQ(log_messages("saved KV tokens; actual prefix reuse awaits").size(), 1u)
      << "the earlier conversation A was not restored";
  // Every snapshot left is whole: a test engine of this test's own (off the engine port) reads
  // it back with the token count of its metadata.
  auto reader = FakeEngine::start({}, {"--slot-save-path", slots_dir().string()});
  ASSERT_TRUE(reader) << reader.error();
  std::set<std::string> left = snapshot_files();
  for (const auto& name : left) {
    if (!name.ends_with(".bin")) continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(left.contains(name + ".meta.json")) << "a data file without metadata is left";
    const auto record = json::parse(read_text(slots_dir() / (name + ".meta.json")).value_or(""));
    EXPECT_EQ(record.at("bytes"), fs::file_size(slots_dir() / name));
    const auto restored =
        http_exchange(reader->port(), HttpCall{.method = "POST",
                                               .target = "/slots/0?action=restore",
                                               .body = json{{"filename", name}}.dump(),
                                               .headers = {{"Content-Type", "application/json"}}});
    ASSERT_EQ(restored.status, 200u) << restored.body;
    EXPECT_EQ(json::parse(restored.body).at("n_restored"), record.at("tokens"));
  }
  constexpr std::string_view kMetadata = ".meta.json";
  for (const auto& name : left) {
    EXPECT_TRUE(name.ends_with(".bin") ||
                (name.ends_with(kMetadata) &&
                 left.contains(name.substr(0, name.size() - kMetadata.size()))))
        << name << " is neither a snapshot nor the metadata of one";
  }
}

// --- Scoped archive and disk recall ------------------------------------------------------

constexpr char kRecallKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A name only turn `turn` mentions, a reference the disk recall can find it by.
std::string turn_reference(int turn) { return "src/unit_" + std::to_string(turn) + "_part.cpp"; }

// A message of about 1,000 bytes (250 tokens of the test engine) of turn `turn`.
json turn_message(const std::string& role, int turn) {
  const std::string opening = role == "user" ? "Please look at " : "I changed ";
  return {{"role", role},
          {"content", opening + turn_reference(turn) + ". " + std::string(960, 'a' + turn % 26)}};
}

// A disk-recall request of `messages`, with a small output reserve.
HttpCall recall_request(json messages) {
  return chat_call({{"model", kModelName}, {"max_tokens", 256}, {"messages", std::move(messages)}},
                   {{"x-vellumo-sliding", "disk-recall"}, {"x-vellumo-recall-key", kRecallKey}});
}

// `turns` turns of one conversation, from turn `first` on, and a new question: far more than
// the 8,192-token window, so the planner moves its oldest turns (but the opening one) to the
// archive and the disk recall.
HttpCall long_conversation(int first, int turns) {
  json messages = json::array();
  for (int turn = first; turn < first + turns; ++turn) {
    messages.push_back(turn_message("user", turn));
    messages.push_back(turn_message("assistant", turn));
  }
  messages.push_back({{"role", "user"}, {"content", "What next?"}});
  return recall_request(std::move(messages));
}

// The conversation grows by one turn with every request.
HttpCall growing_conversation(int i) { return long_conversation(0, 40 + i); }

class ArchiveKillTest : public KilledWhileWritingTest {
 protected:
  fs::path archive_dir() const { return data_dir() / "sliding-archive"; }
  fs::path recall_dir() const { return archive_dir() / "sliding-session-recall"; }

  // The temporary files of unfinished writes in the two folders.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> found;
    for (const auto& folder : {archive_dir(), recall_dir()}) {
      for (const auto& name : file_names(folder)) {
        if (name.ends_with(".tmp")) found.push_back(name);
      }
    }
    return found;
  }

  // Every document of the two folders: the ones the application reads back parse whole.
  void expect_whole_documents() const {
    for (const auto& name : file_names(archive_dir())) {
      if (!name.ends_with(".json")) continue;
      const auto document =
          json::parse(read_text(archive_dir() / name).value_or(""), nullptr, false);
      ASSERT_TRUE(document.is_object()) << name << " is not a whole archive";
      const int schema = document.value("schema", 0);
      EXPECT_TRUE(schema >= 1 && schema <= 3) << name;
    }
    for (const auto& name : file_names(recall_dir())) {
      if (!name.ends_with(".json")) continue;
      const auto document =
          json::parse(read_text(recall_dir() / name).value_or(""), nullptr, false);
      ASSERT_TRUE(document.is_object()) << name << " is not a whole recall file";
      EXPECT_EQ(document.value("schema", 0), 1) << name;
      ASSERT_TRUE(document["turns"].is_array()) << name;
      for (const auto& turn : document["turns"]) EXPECT_TRUE(turn.is_array()) << name;
    }
  }
};

TEST_F(ArchiveKillTest, EveryArchiveFileLeftLoadsOrIsSweptAndAnArchivedTurnIsRecalled) {
  const KillMoment moments[] = {
      {archive_dir(), ".tmp", 1, 0ms},  // an archive is being written
      {recall_dir(), ".tmp", 1, 0ms},   // a recall file is being written
      {archive_dir(), "", 3, 2ms},      // a few files later
  };
  for (std::size_t round = 0; round < std::size(moments); ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(start_with_model());
    if (round == 0) {
      // The first turns are archived and committed before any kill.
      ASSERT_NO_FATAL_FAILURE(send(long_conversation(0, 40)));
      const auto planned = log_messages("Sliding verified: ");
      ASSERT_EQ(planned.size(), 1u);
      ASSERT_EQ(planned[0].find("evicted 0,"), std::string::npos) << planned[0];
      ASSERT_EQ(planned[0].find("archive none"), std::string::npos) << planned[0];
    }
    ASSERT_NO_FATAL_FAILURE(kill_while(moments[round], growing_conversation));
  }

  ASSERT_NO_FATAL_FAILURE(start_with_model());
  ASSERT_NO_FATAL_FAILURE(expect_whole_documents());
  ASSERT_NO_FATAL_FAILURE(send(recall_request(
      json::array({{{"role", "user"},
                    {"content", "Which change did we make to " + turn_reference(3) + "?"}}}))));
  EXPECT_EQ(log_messages("disk recalled turns 1,").size(), 1u)
      << "the turn archived before the kills was not recalled";
  // The next writes to the two folders (an archive, new turns to recall) clear what the killed
  // writes left.
  ASSERT_NO_FATAL_FAILURE(send(long_conversation(1000, 40)));
  EXPECT_EQ(temp_files(), std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(expect_whole_documents());
}

}  // namespace
}  // namespace vellumo::testing
