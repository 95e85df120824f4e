// Reading the Fenn4 engine's health answer and nvidia-smi's free-memory answer.
#include "engines/fenn4/fenn4_health.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engines/fenn4/fenn4_vram.h"

namespace vellumo::engines {
namespace {

// Passes hand-made HTTP answers to read_fenn4_health and compares the whole Result, so the health
// value and the exact refusal text are covered by one table. The service is identified first and
// its loaded state comes second: a wrong identity is an error, a missing model load is not. The
// same file checks how the free-memory text of the GPU is turned into a number.
struct HealthCase {
  const char* name;
  int status;
  const char* body;
  Result<Fenn4Health> outcome;
};

void PrintTo(const HealthCase& test, std::ostream* out) { *out << test.name; }

class Fenn4HealthTest : public ::testing::TestWithParam<HealthCase> {};

TEST_P(Fenn4HealthTest, AnswersAreReducedToTheirOutcome) {
  HttpResponse response;
  response.status = GetParam().status;
  response.body = GetParam().body;
  EXPECT_EQ(read_fenn4_health(response), GetParam().outcome);
}

// One text serves for a wrong model, a context that is too small or not a whole number, and JSON
// that is not an object.
const char kUnexpected[] =
    "Port 8132 is occupied by an unexpected model or context; no process was stopped";

// 65536 is the smallest context accepted here, 65535 is refused and 131072 passes. Only the JSON
// value true counts as loaded, so 1 gives not_loaded. With status 503 the empty body is not
// reported as bad JSON, because the status decides first.
INSTANTIATE_TEST_SUITE_P(
    Answers, Fenn4HealthTest,
    ::testing::Values(
        HealthCase{"Loaded", 200,
                   R"({"service":"dexarn","model":"fenn4_120b","max_context":65536,"loaded":true})",
                   Fenn4Health::loaded},
        HealthCase{"LoadedNotTrue", 200,
                   R"({"service":"dexarn","model":"fenn4_120b","max_context":131072,"loaded":1})",
                   Fenn4Health::not_loaded},
        HealthCase{"NoLoadedField", 200,
                   R"({"service":"dexarn","model":"fenn4_120b","max_context":65536})",
                   Fenn4Health::not_loaded},
        HealthCase{"ShortContext", 200,
                   R"({"service":"dexarn","model":"fenn4_120b","max_context":65535})",
                   fail(kUnexpected)},
        HealthCase{"FractionalContext", 200,
                   R"({"service":"dexarn","model":"fenn4_120b","max_context":65536.0})",
                   fail(kUnexpected)},
        HealthCase{"NegativeContext", 200,
                   R"({"service":"dexarn","model":"fenn4_120b","max_context":-65536})",
                   fail(kUnexpected)},
        HealthCase{"OtherModel", 200,
                   R"({"service":"dexarn","model":"fenn4_20b","max_context":65536})",
                   fail(kUnexpected)},
        HealthCase{"NotAnObject", 200, "[1]", fail(kUnexpected)},
        HealthCase{"ServiceUnavailable", 503, "",
                   fail("Port 8132 returned HTTP 503 Service Unavailable; refusing to replace "
                        "its owner")}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Fenn4HealthText, ABodyThatIsNotJsonNamesTheReadersReason) {
  HttpResponse response;
  response.status = 200;
  response.body = "<html>";
  const auto outcome = read_fenn4_health(response);
  ASSERT_FALSE(outcome);
  // Only the start is compared, as the rest is the reader's own reason.
  EXPECT_TRUE(outcome.error().starts_with("Port 8132 is not the expected Fenn4 service: "))
      << outcome.error();
}

TEST(Fenn4FreeVram, TheNumberIsReadBetweenWhiteSpace) {
  EXPECT_EQ(parse_free_vram_mib(" 15000\n"), 15000u);
  // A leading plus sign and a trailing carriage return are accepted.
  EXPECT_EQ(parse_free_vram_mib("+14999\r\n"), 14999u);
  // White space inside the number, a minus sign and a unit each refuse the whole text; "15 000"
  // must not be read as 15.
  for (const char* text : {"", "15 000", "-1", "15000 MiB"}) {
    const auto parsed = parse_free_vram_mib(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("Cannot parse P100 free VRAM: ")) << parsed.error();
  }
}

}  // namespace
}  // namespace vellumo::engines
