#pragma once
// RuntimeStepFixture: what a test of the llama.cpp runtime step needs: its own LOCALAPPDATA,
// the async run time (one io thread) and a blocking pool, a RuntimeState whose release source
// is a RuntimeReleaseServer on loopback and whose background tasks run on that io thread, and
// the "runtime-progress" events it reported.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_event_sink.h"
#include "core/runtime_state.h"
#include "fakes/runtime_release_server.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {

// One "runtime-progress" event.
struct ProgressSeen {
  std::string stage;
  int percent = 0;
  std::string detail;

  bool operator==(const ProgressSeen&) const = default;
};

class RuntimeStepFixture : public TempAppDataTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the state for `releases` (the server is replaced). Call before run().
  void serve(std::vector<FakeRelease> releases);

  // The runtime folder the step uses: <LOCALAPPDATA>/Vellumo/runtime.
  std::filesystem::path runtime_folder() const;

  // Whether no staging folder of an install is left beside the runtime folder (waits for the
  // posted removal).
  bool staging_removed() const;

  // The events reported so far.
  std::vector<ProgressSeen> progress() const;

  // Every file under `folder` with its content, in path order: the folder's state.
  static std::vector<std::pair<std::string, std::string>> snapshot(
      const std::filesystem::path& folder);

  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_{2};
  std::optional<RuntimeReleaseServer> releases_;
  std::shared_ptr<core::RuntimeState> state_;
  std::shared_ptr<testing::RecordingEventSink> sink_ = std::make_shared<testing::RecordingEventSink>();

 private:
  std::thread io_thread_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};

}  // namespace vellumo::testing
