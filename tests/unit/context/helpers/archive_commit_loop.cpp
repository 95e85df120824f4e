// A writer for the crash test of the context stores: archives a growing conversation and
// commits its newest turn to disk recall, over and over, until it has done <iterations> or is
// killed. After each commit that stored its turn it prints "<run> <turn>" on its own line, so
// the test knows which turns it must find on disk afterwards.
//
// Usage: archive_commit_loop <archive folder> <run> <iterations>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/json_write.h"
#include "context/archive/scoped_archive.h"
#include "context/recall/disk_recall_commit.h"
#include "unit/context/helpers/archive_commit_loop_turn.h"

using nlohmann::json;
using namespace vellumo::context;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: archive_commit_loop <archive folder> <run> <iterations>\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int run = std::stoi(argv[2]);
  const int iterations = std::stoi(argv[3]);
  json messages = json::array({{{"role", "system"}, {"content", "You are a coding agent."}}});
  for (int turn = 0; turn < iterations; ++turn) {
    const auto pairs = loop_turn(run, turn, messages.size());
    for (const auto& pair : pairs) {
      messages.push_back(pair.message);
    }
    json request = {{"model", "m"}, {"messages", messages}};
    request["messages"].push_back({{"role", "user"}, {"content", "go on"}});
    ArchivedPlan plan;
    plan.archived = pairs;
    const auto archived = write_scoped_archive(folder, vellumo::to_compact(request), plan, {}, "crash-scope");
    const auto committed = commit_disk_recall(folder / "sliding-session-recall", kLoopKey, pairs);
    if (!archived || !committed || committed->stored != 1) {
      std::fprintf(stderr, "run %d turn %d failed: %s\n", run, turn,
                   !archived ? archived.error().c_str() : !committed ? committed.error().c_str() : "not stored");
      return 1;
    }
    const std::string line = std::to_string(run) + " " + std::to_string(turn) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return 1;
    }
  }
  return 0;
}
