// The table test behind the per-shape case lists, and what the table needs to print.
#include "unit/engine/progress/engine_log_lines.h"

#include <fstream>

namespace vellumo::engine {

namespace {

// Runs the case tables of the three log shapes through one parameterized test and prints records
// readably when a comparison fails. The per-shape sources only instantiate the suite with their
// cases, so a change to the test body affects them all. A missing part prints as "absent", which
// keeps it apart from a part that is present but holds zeros.
template <class T, class Print>
void print_part(std::ostream* os, const char* name, const std::optional<T>& part, Print print) {
  *os << ' ' << name << '=';
  if (!part) {
    *os << "absent";
    return;
  }
  *os << '{';
  print(*part);
  *os << '}';
}

}  // namespace

void PrintTo(const LogLinesCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// EngineLiveMetrics.
void PrintTo(const EngineLiveMetrics& m, std::ostream* os) {
  print_part(os, "decode", m.decode,
             [&](const DecodeProgress& d) { *os << d.tokens << ", " << d.tokens_per_second; });
  print_part(os, "eta", m.eta_seconds, [&](std::uint64_t eta) { *os << eta; });
  print_part(os, "draft", m.draft, [&](const DraftAcceptance& d) {
    *os << d.accepted << ", " << d.generated << ", " << d.mean_length;
  });
  print_part(os, "native", m.native, [&](const NativeProgressDetail& n) {
    *os << n.prefill_rate_valid << ", " << n.prefill_rate << ", " << n.decode_rate_valid << ", "
        << n.decode_rate << ", " << n.prompt_tokens << ", " << n.reused_tokens << ", "
        << n.new_tokens << ", " << n.decoding << ", " << n.done;
  });
  print_part(os, "prefill", m.prefill, [&](const PrefillProgress& p) {
    *os << p.processed_tokens << ", " << p.percent << ", " << p.tokens_per_second << ", "
        << p.elapsed_ms << ", " << p.percent_known;
  });
}

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion needs a function returning void, and it leaves only this function: the
  // calling test continues unless it checks for the failure itself.
  ASSERT_TRUE(out.good()) << path;
}

std::string log_case_name(const ::testing::TestParamInfo<LogLinesCase>& info) {
  return info.param.name;
}

TEST_P(EngineLogLines, LeaveTheExpectedRecordBehind) {
  const LogLinesCase& c = GetParam();
  const auto log = temp() / "engine.log";
  // Earlier lines that would bind and fill the record if the follower read them.
  append_to_file(log,
                 "I slot launch_slot_: id  0 | task 1 | processing task\n"
                 "{\"event\":\"brambledex_progress\",\"task\":1,\"phase\":\"start\"}\n"
                 "req#1 started |\n");
  // The follower has to be taken between the two appends, or it would start behind the case's own
  // lines.
  auto follower = follow_engine_log_from_end(log, c.mode);
  ASSERT_TRUE(follower) << follower.error();
  std::string appended;
  for (const auto& line : c.lines) {
    appended += line;
    appended += '\n';
  }
  // The lines are read by a single call, so together they must stay within the 64 KiB that one
  // call reads.
  append_to_file(log, appended);

  const auto changed = parse_engine_live_metrics(*follower);

  // Stops here on failure, because the next line dereferences the result.
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, c.changed);
  EXPECT_EQ(follower->metrics, c.expected);
  EXPECT_EQ(follower->task, c.task);
  EXPECT_EQ(follower->finished, c.finished);
}

}  // namespace vellumo::engine
