// The test engine against the behaviour captured from the real llama-server: bodies, status
// codes, header fields and the framing of server-sent events, plus the scripting and recording
// that gateway tests rely on.
#include "fakes/fake_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/loopback_client.h"
#include "support/eventually.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The tests compare these bodies byte for byte, so the order of their members counts. The two
// errors below put code last, while the scripted and invalid-request errors further down put it
// first.
constexpr std::string_view kOkBody = R"({"status":"ok"})";
constexpr std::string_view kLoadingBody =
    R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})";
constexpr std::string_view kNotFoundBody =
    R"({"error":{"message":"File Not Found","type":"not_found_error","code":404}})";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// Throws instead of using ASSERT_TRUE, because a fatal assertion can only return from a void
// function; GoogleTest reports the exception as a failure of the running test. The engine is moved
// out of the Result, which leaves an emptied FakeEngine there that neither kills the process nor
// deletes the folder.
FakeEngine start_engine(const Json& scenario = {}, const std::vector<std::string>& args = {}) {
  auto engine = FakeEngine::start(scenario, args);
  if (!engine) throw std::runtime_error(engine.error());
  return std::move(*engine);
}

// Sets no Content-Type. The recording test expects application/json at the engine all the same, so
// that field comes from the HTTP client.
HttpCall post(std::string target, const Json& body) {
  return HttpCall{.method = "POST", .target = std::move(target), .body = body.dump()};
}

// The text "Say hello" matters beyond this constant: at 9 bytes it counts as three tokens, a
// number that the counting, slot and responses tests build on.
const Json kSayHello = {{"model", "tiny"},
                        {"messages", Json::array({{{"role", "user"}, {"content", "Say hello"}}})}};

// Returns a fresh copy that a test may extend. Without streaming the stream member is left out
// rather than set to false.
Json chat_request(bool stream, bool include_usage = false) {
  Json body = kSayHello;
  if (stream) body["stream"] = true;
  if (include_usage) body["stream_options"] = {{"include_usage", true}};
  return body;
}

// Builds the request by hand for tests that need the bytes of the answer or control over the
// connection. The body is serialised once, so that Content-Length counts exactly the bytes that
// follow the blank line. Connection: close asks the engine to end the connection after its answer,
// and the expected answer head in the framing test repeats that field.
std::string raw_post(std::string_view target, const Json& body) {
  const std::string text = body.dump();
  return std::string("POST ") + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

// An answer cut at its blank line. The body of a streamed answer still carries its chunk framing
// and goes through decode_chunks before its events can be read.
struct RawAnswer {
  std::string head;  // status line and header fields, without the blank line
  std::string body;
};

// Cuts at the first blank line and skips its four bytes, so the head ends without a line break. If
// there is no blank line, the whole text counts as head and the body is empty.
RawAnswer split_answer(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end), raw.substr(end + 4)};
}

// The payloads of "data: …\n\n" events, in order.
std::vector<std::string> event_payloads(const std::string& text) {
  std::vector<std::string> payloads;
  // For "data: a\n\ndata: b\n\n" the first event ends at 7 and the next starts at 9, which gives
  // the payloads "a" and "b"; the position then equals the size, 18, and the loop ends. Trailing
  // text without a blank line is taken as a last event, since substr stops at the end of the
  // string.
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find("\n\n", at);
    const std::string event = text.substr(at, end - at);
    EXPECT_TRUE(event.starts_with("data: ")) << event;
    payloads.push_back(event.substr(6));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return payloads;
}

// Json is the ordered variant, which keeps members as they stood in the parsed text. The tests can
// therefore check member order, which the default nlohmann type would lose by sorting the keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Looks at the first slot only. The checked at() calls throw when the slot or its member is
// absent, so a malformed answer fails the test instead of passing for an idle slot.
bool slot_processing(std::uint16_t port) {
  return Json::parse(http_exchange(port, {.target = "/slots"}).body).at(0).at("is_processing");
}

// Names table cases after their "name" member.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Prints table cases by name in test output.
template <class Case>
requires requires(const Case& c) { c.name; }
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case structs. The constraint keeps it away from types that have no name member.
void PrintTo(const Case& table_case, std::ostream* out) { *out << table_case.name; }

using Field = std::pair<std::string, std::string>;

// One scenario with the status and the exact body that /health must answer for it.
struct HealthCase {
  const char* name;
  Json scenario;
  unsigned status;
  std::string body;
};

class HealthStates : public ::testing::TestWithParam<HealthCase> {};

TEST_P(HealthStates, AnswerTheScriptedStatusWithTheServersHeaders) {
  FakeEngine engine = start_engine(GetParam().scenario);
  const HttpAnswer answer = http_exchange(engine.port(), {.target = "/health"});
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.body, GetParam().body);
  // Guards the indexed reads below. Server and the empty Access-Control-Allow-Origin are checked
  // by position because they must come first, in this order; Content-Type is looked up by name and
  // may stand anywhere.
  ASSERT_GE(answer.headers.size(), 5u);
  EXPECT_EQ(answer.headers[0], Field("Server", "llama.cpp"));
  EXPECT_EQ(answer.headers[1], Field("Access-Control-Allow-Origin", ""));
  EXPECT_EQ(answer.header("Content-Type"), kJsonType);
}

// The health member takes either a word or a status number. A bare 404 brings the standard
// not-found body, while the 500 case supplies its own through health_body, which must come back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    FakeEngine, HealthStates,
    ::testing::Values(HealthCase{"ok", Json::object(), 200, std::string(kOkBody)},
                      HealthCase{
                          "loading", {{"health", "loading"}}, 503, std::string(kLoadingBody)},
                      HealthCase{"absent", {{"health", 404}}, 404, std::string(kNotFoundBody)},
                      HealthCase{"scripted", {{"health", 500}, {"health_body", "{}"}}, 500, "{}"}),
    case_name<HealthCase>);

TEST(FakeEngine, AcceptsTheFlagsOfTheRealServer) {
  // The flags differ in how many values they take: --no-mmap and --metrics have none,
  // --control-vector-layer-range has two, and the "-1" after --seed is a value in spite of its
  // dash. Misjudging one of them would turn a value into a stray argument, which stops the engine
  // from starting, as the stray_value case shows.
  FakeEngine engine = start_engine(
      {}, {"--host", "127.0.0.1", "-fa", "on", "-ngl", "99", "--no-mmap", "--seed", "-1",
           "--control-vector-layer-range", "1", "2", "--spec-type", "draft-simple", "--metrics"});
  EXPECT_EQ(http_exchange(engine.port(), {}).status, 200u);
}

TEST(FakeEngine, AnswersLoadingOnEveryEndpointUntilTheLoadingTimeEnds) {
  // The three calls below have to finish within these 2000 ms. The unknown path is among them
  // because it must answer 503 as well, not 404: loading takes precedence over routing.
  FakeEngine engine = start_engine({{"loading_ms", 2000}});
  for (const HttpCall& call :
       {HttpCall{.target = "/v1/models"}, post("/v1/chat/completions", kSayHello),
        HttpCall{.target = "/nope"}}) {
    const HttpAnswer answer = http_exchange(engine.port(), call);
    EXPECT_EQ(answer.status, 503u) << call.target;
    EXPECT_EQ(answer.body, kLoadingBody) << call.target;
  }
  // Polls until loading is over; the models route, refused above, must then answer normally.
  EXPECT_TRUE(eventually([&] { return http_exchange(engine.port(), {}).status == 200; }));
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/v1/models"}).status, 200u);
}

TEST(FakeEngine, StreamsChatWithTheFramingOfTheRealServer) {
  FakeEngine engine = start_engine();
  const RawAnswer answer = split_answer(
      raw_exchange(engine.port(), raw_post("/v1/chat/completions", chat_request(true))));
  // The head is compared as a whole, so an extra, missing or reordered field fails the test.
  EXPECT_EQ(answer.head,
            "HTTP/1.1 200 OK\r\nServer: llama.cpp\r\nAccess-Control-Allow-Origin: \r\n"
            "X-Accel-Buffering: no\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close");
  const std::vector<std::string> chunks = decode_chunks(answer.body);
  // Stops the test here if the count is off, since the code below indexes the chunks directly.
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks.back(), "data: [DONE]\n\n");

  // The first HTTP chunk holds two events: one that only announces the role, with null content,
  // and one with the first piece of text.
  const std::vector<std::string> opening = event_payloads(chunks[0]);
  ASSERT_EQ(opening.size(), 2u) << "the assistant role travels with the first piece";
  const Json role = Json::parse(opening[0]);
  EXPECT_EQ(keys_of(role), (std::vector<std::string>{"choices", "created", "id", "model",
                                                     "system_fingerprint", "object"}));
  // Comparing the dumped text checks the member order and the explicit nulls, not just the values.
  EXPECT_EQ(role["choices"][0].dump(),
            R"({"finish_reason":null,"index":0,"delta":{"role":"assistant","content":null}})");
  EXPECT_TRUE(role["id"].get<std::string>().starts_with("chatcmpl-"));
  EXPECT_EQ(role["model"], "models/tiny.gguf");
  EXPECT_EQ(role["system_fingerprint"], "b10470-34af94cd9");
  EXPECT_EQ(role["object"], "chat.completion.chunk");

  std::string text;
  for (std::size_t i = 1; i < 5; ++i) {
    // Four pieces lie in chunks 0 to 3. Chunk 0 also carries the role event, whose content is
    // null, and back() steps past it to the piece; the other three chunks hold one event each, so
    // back() is simply that event. Joined, they read "Hello from tiny!", and chunk 4 is left as
    // the final one.
    const Json piece = Json::parse(event_payloads(i == 1 ? chunks[0] : chunks[i - 1]).back());
    EXPECT_EQ(piece["id"], role["id"]);
    text += piece["choices"][0]["delta"]["content"].get<std::string>();
  }
  EXPECT_EQ(text, "Hello from tiny!");
  const Json final_chunk = Json::parse(event_payloads(chunks[4]).at(0));
  // The final chunk brings the finish reason with an empty delta. This request did not ask for
  // usage, so the timings sit here and there is no usage member.
  EXPECT_EQ(final_chunk["choices"][0].dump(), R"({"finish_reason":"stop","index":0,"delta":{}})");
  EXPECT_TRUE(final_chunk.contains("timings"));
  EXPECT_FALSE(final_chunk.contains("usage"));
}

// The parameter says whether the request sets include_usage in its stream_options.
class UsageChunk : public ::testing::TestWithParam<bool> {};

TEST_P(UsageChunk, FollowsTheFinalChunkInItsHttpChunkOnlyWhenRequested) {
  const bool include_usage = GetParam();
  // Only the prompt count is scripted; the engine works out the completion count itself.
  FakeEngine engine = start_engine({{"answers", {{{"usage", {{"prompt_tokens", 24}}}}}}});
  const RawAnswer answer = split_answer(raw_exchange(
      engine.port(), raw_post("/v1/chat/completions", chat_request(true, include_usage))));
  // The role with the first piece, three more pieces, the final chunk [with the usage chunk],
  // and [DONE] alone, as the real server frames them.
  const std::vector<std::string> chunks = decode_chunks(answer.body);
  // The count is six with and without usage, because the usage event shares the HTTP chunk of the
  // final event instead of getting its own.
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks[5], "data: [DONE]\n\n");
  const std::vector<std::string> closing = event_payloads(chunks[4]);
  ASSERT_EQ(closing.size(), include_usage ? 2u : 1u);
  const Json final_chunk = Json::parse(closing[0]);
  EXPECT_EQ(final_chunk["choices"][0]["finish_reason"], "stop");
  // The timings move: they belong to the last event before [DONE], which is the usage event when
  // one was requested and the final chunk otherwise.
  EXPECT_EQ(final_chunk.contains("timings"), !include_usage);
  if (!include_usage) return;
  const Json usage_chunk = Json::parse(closing[1]);
  EXPECT_EQ(usage_chunk["choices"], Json::array());
  // The five completion tokens are the four default pieces and the end token, so the total is 24 +
  // 5 = 29.
  EXPECT_EQ(usage_chunk["usage"].dump(),
            R"({"completion_tokens":5,"prompt_tokens":24,"total_tokens":29,)"
            R"("prompt_tokens_details":{"cached_tokens":0}})");
  EXPECT_TRUE(usage_chunk.contains("timings"));
}

INSTANTIATE_TEST_SUITE_P(FakeEngine, UsageChunk, ::testing::Bool());

TEST(FakeEngine, AnswersScriptedContentAndUsageWithoutStreaming) {
  // Scripted usage replaces the engine's own counting: two pieces would not make 7 completion
  // tokens. The total is still derived, 46 + 7 = 53, and the 3 cached tokens are reported as a
  // detail without being added to it.
  FakeEngine engine = start_engine(
      {{"model", "tiny"},
       {"answers",
        {{{"pieces", {"a", "b"}},
          {"finish_reason", "length"},
          {"usage", {{"prompt_tokens", 46}, {"completion_tokens", 7}, {"cached_tokens", 3}}}}}}});
  const HttpAnswer answer =
      http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false)));
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("Content-Type"), kJsonType);
  const Json body = Json::parse(answer.body);
  // The order differs from that of the streamed chunks: here id comes after usage, near the end,
  // instead of between created and model.
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"choices", "created", "model", "system_fingerprint", "object",
                                      "usage", "id", "timings"}));
  EXPECT_EQ(
      body["choices"].dump(),
      R"([{"finish_reason":"length","index":0,"message":{"role":"assistant","content":"ab"}}])");
  // The name comes from the scenario, not from the request. The streaming test sends the same
  // "tiny" without scripting a model and gets models/tiny.gguf back.
  EXPECT_EQ(body["model"], "tiny");
  EXPECT_EQ(body["object"], "chat.completion");
  EXPECT_EQ(body["usage"].dump(), R"({"completion_tokens":7,"prompt_tokens":46,"total_tokens":53,)"
                                  R"("prompt_tokens_details":{"cached_tokens":3}})");
}

TEST(FakeEngine, AnswersTextCompletionsAndResponsesWithTheScriptedText) {
  FakeEngine engine = start_engine();
  const Json completion =
      Json::parse(http_exchange(engine.port(), post("/v1/completions", {{"prompt", "hi\n"}})).body);
  EXPECT_EQ(completion["choices"][0]["text"], "Hello from tiny!");
  EXPECT_EQ(completion["object"], "text_completion");
  const Json response = Json::parse(
      http_exchange(engine.port(), post("/v1/responses", {{"input", "Say hello"}})).body);
  EXPECT_EQ(response["output"][0]["content"][0]["text"], "Hello from tiny!");
  // "Say hello" has 9 bytes, which makes three tokens of up to four bytes each.
  EXPECT_EQ(response["usage"]["input_tokens"], 3);

  const std::vector<std::string> events = event_payloads(
      http_exchange(engine.port(), post("/v1/completions", {{"prompt", "hi\n"}, {"stream", true}}))
          .body);
  ASSERT_EQ(events.size(), 7u) << "four pieces, the end token, the final chunk, [DONE]";
  // Event 4 stands for the end token and has empty text. Event 5 is the final chunk, which carries
  // usage here although the request did not ask for it, unlike in a chat stream; its 5 tokens are
  // the four pieces and the end token.
  EXPECT_EQ(Json::parse(events[4])["choices"][0]["text"], "");
  EXPECT_EQ(Json::parse(events[5])["usage"]["completion_tokens"], 5);
}

// One counting route with the exact body it must return for the fixed "Say hello" request.
struct CountCase {
  const char* name;
  Json scenario;
  std::string target;
  std::string body;
};

class InputTokens : public ::testing::TestWithParam<CountCase> {};

TEST_P(InputTokens, AnswerTheCountInTheServersShape) {
  FakeEngine engine = start_engine(GetParam().scenario);
  const HttpAnswer answer = http_exchange(engine.port(), post(GetParam().target, kSayHello));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, GetParam().body);
}

// The two cases also cover both spellings of the route, with and without the /v1 prefix. In the
// second, the scripted count overrides the three tokens that the text itself would give.
INSTANTIATE_TEST_SUITE_P(FakeEngine, InputTokens,
                         ::testing::Values(
                             // "Say hello" is 9 bytes: three tokens of at most four bytes.
                             CountCase{"counted", Json::object(), "/chat/completions/input_tokens",
                                       R"({"input_tokens":3,"object":"response.input_tokens"})"},
                             CountCase{"fixed",
                                       {{"input_tokens", 24}},
                                       "/v1/chat/completions/input_tokens",
                                       R"({"input_tokens":24,"object":"response.input_tokens"})"}),
                         case_name<CountCase>);

TEST(FakeEngine, PlaysEachCountRoutesScriptInOrderThenRepeatsItsLastAnswer) {
  // Each count route has a script of its own. 4294967296 is 2 to the power of 32, one more than an
  // unsigned 32-bit integer can hold, so it comes back intact only if the count is kept in a wider
  // type. The 404 entry has no body and falls back to the standard not-found one.
  FakeEngine engine = start_engine(
      {{"input_token_answers",
        {{{"status", 503}, {"body", R"({"error":{"code":"GPU_COOLING"}})"}},
         {{"input_tokens", 4294967296ull}},
         {{"status", 404}}}},
       {"responses_input_token_answers", {{{"input_tokens", 7}, {"delay_ms", 10}}}}});
  const std::string chat_route = "/v1/chat/completions/input_tokens";
  const std::vector<std::pair<unsigned, std::string>> chat_answers = {
      {503, R"({"error":{"code":"GPU_COOLING"}})"},
      {200, R"({"input_tokens":4294967296,"object":"response.input_tokens"})"},
      {404, std::string(kNotFoundBody)},
      {404, std::string(kNotFoundBody)},
  };
  // Four calls meet three scripted answers, so the fourth has to repeat the third.
  for (const auto& [status, body] : chat_answers) {
    const HttpAnswer answer = http_exchange(engine.port(), post(chat_route, kSayHello));
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.body, body);
  }
  // The four chat calls above have not touched this route's script, which starts at its own first
  // answer.
  const HttpAnswer responses =
      http_exchange(engine.port(), post("/v1/responses/input_tokens", kSayHello));
  EXPECT_EQ(responses.status, 200u);
  EXPECT_EQ(responses.body, R"({"input_tokens":7,"object":"response.input_tokens"})");
}

TEST(FakeEngine, RecordsEveryRequestWithLowerCaseHeaderNames) {
  FakeEngine engine = start_engine();
  http_exchange(engine.port(), {.target = "/health"});
  HttpCall chat = post("/v1/chat/completions", chat_request(false));
  // Mixed-case names go in here and are looked up in lower case below, while their values must
  // stay unchanged.
  chat.headers = {{"Authorization", "Bearer sekret"}, {"X-Vellumo-Runtime-Generation", "7"}};
  http_exchange(engine.port(), chat);

  // No waiting is needed: the engine records a request before answering it, and both answers have
  // already arrived.
  const std::vector<RecordedRequest> requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/health");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/chat/completions");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer sekret");
  EXPECT_EQ(requests[1].headers.at("x-vellumo-runtime-generation"), "7");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  // The body must match byte for byte, without being parsed and written out again.
  EXPECT_EQ(requests[1].body, chat.body);
}

TEST(FakeEngine, FreesTheSlotWhenTheClientLeavesMidStream) {
  // The whole stream would take 50 s: only the disconnect ends it within the deadline.
  FakeEngine engine = start_engine(
      {{"answers", {{{"pieces", std::vector<std::string>(1000, "x")}, {"chunk_delay_ms", 50}}}}});
  // Shows that the slot starts out free, so that the later readings can be put down to the stream.
  EXPECT_FALSE(slot_processing(engine.port()));
  RawConnection stream(engine.port());
  stream.send(raw_post("/v1/chat/completions", chat_request(true)));
  // Waits for the first piece, so the generation is surely under way when the slot is queried.
  stream.read_until(R"("content":"x")");
  EXPECT_TRUE(slot_processing(engine.port()));
  stream.close();
  // The engine needs a moment to notice the closed connection, hence polling instead of a single
  // look.
  EXPECT_TRUE(eventually([&] { return !slot_processing(engine.port()); }));
}

TEST(FakeEngine, ServesOtherConnectionsAndKeepAliveDuringAStream) {
  // With 1000 pieces at 50 ms each the stream lasts about 50 s, so it is still running while the
  // two other requests are answered.
  FakeEngine engine = start_engine(
      {{"answers", {{{"pieces", std::vector<std::string>(1000, "x")}, {"chunk_delay_ms", 50}}}}});
  RawConnection stream(engine.port());
  stream.send(raw_post("/v1/chat/completions", chat_request(true)));
  stream.read_until(R"("content":"x")");
  // Both calls share one connection, so the second succeeds only if the engine keeps that
  // connection open after the first. HTTP/1.1 does this by default, which is why no Connection
  // field is expected in the answer.
  const auto answers = http_exchanges_on_one_connection(
      engine.port(), {HttpCall{.target = "/health"}, HttpCall{.target = "/slots"}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, kOkBody);
  EXPECT_EQ(answers[1].status, 200u);
  EXPECT_EQ(answers[0].header("Connection"), "");
}

TEST(FakeEngine, PlaysScriptedFailuresInOrderThenRepeatsTheLastAnswer) {
  // Each request uses up one entry: a refusal, a stream cut after two chunks, then an empty
  // object, which stands for the default answer.
  FakeEngine engine = start_engine({{"answers",
                                     {{{"status", 503}, {"body", R"({"error":"busy"})"}},
                                      {{"close_after_chunks", 2}},
                                      Json::object()}}});
  const HttpAnswer refused =
      http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false)));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, R"({"error":"busy"})");

  const RawAnswer dropped = split_answer(
      raw_exchange(engine.port(), raw_post("/v1/chat/completions", chat_request(true))));
  // Chunk one brings the role and "Hello", chunk two " from", and then the connection drops, so "
  // tiny" must not appear. The missing end marker of the chunked encoding makes decode_chunks
  // throw, which tells this failure apart from an error event in a properly ended stream.
  EXPECT_NE(dropped.body.find(R"("content":" from")"), std::string::npos);
  EXPECT_EQ(dropped.body.find(R"("content":" tiny")"), std::string::npos);
  EXPECT_EQ(dropped.body.find("[DONE]"), std::string::npos);
  EXPECT_THROW(decode_chunks(dropped.body), std::exception) << "the stream ends unterminated";

  // The first round plays the third scripted answer, the second repeats it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false))).status,
        200u);
  }
}

TEST(FakeEngine, WaitsTheFirstTokenDelayThenTheChunkDelayBeforeEachLaterPiece) {
  // Piece "a" is due after 400 ms, "b" after 400 + 150 = 550 ms and "c" after 550 + 150 = 700 ms.
  FakeEngine engine = start_engine(
      {{"answers",
        {{{"pieces", {"a", "b", "c"}}, {"first_token_delay_ms", 400}, {"chunk_delay_ms", 150}}}}});
  // Timers never fire early: each piece arrives no sooner than its scripted time.
  const std::pair<std::string, std::chrono::milliseconds> kDue[] = {
      {"a", 400ms}, {"b", 550ms}, {"c", 700ms}};
  RawConnection stream(engine.port());
  // The clock is read before sending, so transit time can only lengthen the measured wait. As just
  // the lower bounds are checked, a slow machine cannot fail the test.
  const auto sent = Clock::now();
  stream.send(raw_post("/v1/chat/completions", chat_request(true)));
  for (const auto& [piece, due] : kDue) {
    stream.read_until(R"("content":")" + piece + "\"");
    EXPECT_GE(Clock::now() - sent, due) << piece;
  }

  const auto asked = Clock::now();
  // The only scripted answer is played again, this time in one piece, and it must take as long as
  // the whole stream did.
  const HttpAnswer whole =
      http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false)));
  EXPECT_GE(Clock::now() - asked, 700ms);
  const Json body = Json::parse(whole.body);
  EXPECT_EQ(body["choices"][0]["message"]["content"], "abc");
  // The reported timings follow the script: the first-token delay counts as prompt time, and the
  // two later pieces make 2 * 150 = 300 ms of generation.
  EXPECT_EQ(body["timings"]["prompt_ms"], 400.0);
  EXPECT_EQ(body["timings"]["predicted_ms"], 300.0);
}

// One scripted answer that fails in mid-stream, with the request that triggers it and what must
// arrive before and as the error event.
struct StreamErrorCase {
  const char* name;
  Json answer;
  std::string target;
  Json request;
  std::size_t chunks_before;  // HTTP chunks written before the error event
  std::string error_event;
};

class StreamErrors : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrors, EndTheStreamWithTheErrorEventInsteadOfTheFinalChunk) {
  FakeEngine engine = start_engine({{"answers", {GetParam().answer}}});
  const RawAnswer answer =
      split_answer(raw_exchange(engine.port(), raw_post(GetParam().target, GetParam().request)));
  // The status stays 200 even when the error comes before any piece: the failure is reported
  // inside the stream, not by the status line.
  EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n")) << answer.head;
  const std::vector<std::string> chunks = decode_chunks(answer.body);  // properly terminated
  // The error event has an HTTP chunk to itself after the pieces. It replaces both the final chunk
  // and [DONE], so with two pieces the total is 3.
  ASSERT_EQ(chunks.size(), GetParam().chunks_before + 1);
  EXPECT_EQ(chunks.back(), "data: " + GetParam().error_event + "\n\n");
  EXPECT_EQ(answer.body.find(R"("finish_reason":"stop")"), std::string::npos);
  EXPECT_EQ(answer.body.find("[DONE]"), std::string::npos);
}

// The event expected when the scenario sets error_after_chunks without an error_event of its own.
const std::string kScriptedStreamFailure =
    R"({"error":{"code":500,"message":"Scripted stream failure","type":"server_error"}})";

// The role travels with the first piece, so counting chunks here means counting pieces. A limit of
// 9 lies beyond the four default pieces: all four are sent and the error then takes the place of
// the final chunk. The last case uses the text route and scripts its own error object, whose code
// may be a string.
INSTANTIATE_TEST_SUITE_P(
    FakeEngine, StreamErrors,
    ::testing::Values(
        StreamErrorCase{"chat_after_two_pieces",
                        {{"error_after_chunks", 2}},
                        "/v1/chat/completions",
                        chat_request(true),
                        2,
                        kScriptedStreamFailure},
        StreamErrorCase{"chat_before_any_piece",
                        {{"error_after_chunks", 0}},
                        "/v1/chat/completions",
                        chat_request(true),
                        0,
                        kScriptedStreamFailure},
        StreamErrorCase{"chat_after_every_piece",
                        {{"error_after_chunks", 9}},
                        "/v1/chat/completions",
                        chat_request(true),
                        4,
                        kScriptedStreamFailure},
        StreamErrorCase{
            "text_with_a_scripted_error",
            {{"error_after_chunks", 1},
             {"error_event",
              {{"code", "context_overflow"}, {"message", "boom"}, {"type", "server_error"}}}},
            "/v1/completions",
            {{"prompt", "hi"}, {"stream", true}},
            1,
            R"({"error":{"code":"context_overflow","message":"boom","type":"server_error"}})"}),
    case_name<StreamErrorCase>);

// A rejection rule, the members that make a request fall under it, and the refusal it must
// receive.
struct EffortCase {
  const char* name;
  Json rejection;
  Json effort_members;  // added to the refused request
  unsigned status;
  std::string body;
};

class EffortRejections : public ::testing::TestWithParam<EffortCase> {};

TEST_P(EffortRejections, RefuseTheScriptedEffortsWithoutUsingUpAnAnswer) {
  // The two answers differ so that the test can tell whether the refusal used one up: the retry
  // must get "first", and "second" would mean that the refused request had advanced the script.
  FakeEngine engine =
      start_engine({{"reasoning_effort_rejection", GetParam().rejection},
                    {"answers", {{{"pieces", {"first"}}}, {{"pieces", {"second"}}}}}});
  Json refused = chat_request(false);
  // Merges at the top level, so a case can add either a plain reasoning_effort or a whole
  // chat_template_kwargs object.
  refused.update(GetParam().effort_members);
  const HttpAnswer refusal = http_exchange(engine.port(), post("/v1/chat/completions", refused));
  EXPECT_EQ(refusal.status, GetParam().status);
  EXPECT_EQ(refusal.header("Content-Type"), kJsonType);
  EXPECT_EQ(refusal.body, GetParam().body);

  Json retried = chat_request(false);
  // None of the cases rejects "low", so this request passes the rule and reaches the scripted
  // answers.
  retried["reasoning_effort"] = "low";
  const HttpAnswer answer = http_exchange(engine.port(), post("/v1/chat/completions", retried));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(Json::parse(answer.body)["choices"][0]["message"]["content"], "first");
}

const Json kOffAndMinimalRejected = {{"rejected", {"off", "minimal"}},
                                     {"supported", {"low", "medium"}}};

// The effort is read from the request member or from the template arguments, and the message
// quotes the refused value. Without a status the refusal is a 400 of type invalid_request_error; a
// scripted 500 changes both the code and the type to server_error. Without a supported list the
// message names low, medium and high.
INSTANTIATE_TEST_SUITE_P(
    FakeEngine, EffortRejections,
    ::testing::Values(
        EffortCase{"request_member",
                   kOffAndMinimalRejected,
                   {{"reasoning_effort", "off"}},
                   400,
                   R"({"error":{"code":400,"message":"Unexpected reasoning effort off. )"
                   R"(Supported types are low, medium.","type":"invalid_request_error"}})"},
        EffortCase{"template_argument",
                   kOffAndMinimalRejected,
                   {{"chat_template_kwargs", {{"reasoning_effort", "minimal"}}}},
                   400,
                   R"({"error":{"code":400,"message":"Unexpected reasoning effort minimal. )"
                   R"(Supported types are low, medium.","type":"invalid_request_error"}})"},
        EffortCase{"server_error",
                   {{"rejected", {"xhigh"}}, {"status", 500}},
                   {{"reasoning_effort", "xhigh"}},
                   500,
                   R"({"error":{"code":500,"message":"Unexpected reasoning effort xhigh. )"
                   R"(Supported types are low, medium, high.","type":"server_error"}})"}),
    case_name<EffortCase>);

// A scenario or argument list that keeps the engine from starting, with the text that must turn up
// in the error.
struct StartFailureCase {
  const char* name;
  Json scenario;
  std::vector<std::string> args;
  std::string error;
};

class StartFailures : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailures, NameWhatIsWrong) {
  // Calls start() directly, because the start_engine helper would throw the error that is examined
  // here.
  const auto engine = FakeEngine::start(GetParam().scenario, GetParam().args);
  ASSERT_FALSE(engine);
  // A substring is enough: start() wraps the engine's stderr in its own message about the missing
  // first line.
  EXPECT_NE(engine.error().find(GetParam().error), std::string::npos) << engine.error();
}

// The scenario cases show that unknown members are refused, not ignored, so a misspelt name in a
// test cannot go unnoticed; the message gives the full path, with the array index. In the flag
// cases, "99" belongs to -ngl and only "stray" is left over. "--threads" lacks its value because
// extra arguments come after the helper's own flags, which makes it the last argument of all.
INSTANTIATE_TEST_SUITE_P(
    FakeEngine, StartFailures,
    ::testing::Values(
        StartFailureCase{"unknown_answer_member",
                         {{"answers", {{{"first_token_ms", 5}}}}},
                         {},
                         "Unknown scenario field: scenario.answers[0].first_token_ms"},
        StartFailureCase{"negative_delay",
                         {{"answers", {{{"first_token_delay_ms", -1}}}}},
                         {},
                         "Scenario field scenario.answers[0].first_token_delay_ms must be a "
                         "non-negative integer"},
        StartFailureCase{"error_event_not_an_object",
                         {{"answers", {{{"error_event", "boom"}}}}},
                         {},
                         "Scenario field scenario.answers[0].error_event must be an object"},
        StartFailureCase{"unknown_rejection_member",
                         {{"reasoning_effort_rejection", {{"rejected", {"off"}}, {"why", 1}}}},
                         {},
                         "Unknown scenario field: scenario.reasoning_effort_rejection.why"},
        StartFailureCase{"nothing_rejected",
                         {{"reasoning_effort_rejection", {{"rejected", Json::array()}}}},
                         {},
                         "Scenario field scenario.reasoning_effort_rejection.rejected must be a "
                         "non-empty array of strings"},
        StartFailureCase{"rejection_status",
                         {{"reasoning_effort_rejection", {{"rejected", {"off"}}, {"status", 404}}}},
                         {},
                         "Scenario field scenario.reasoning_effort_rejection.status must be 400 "
                         "or 500"},
        StartFailureCase{"unknown_count_answer_member",
                         {{"input_token_answers", {{{"tokens", 5}}}}},
                         {},
                         "Unknown scenario field: scenario.input_token_answers[0].tokens"},
        StartFailureCase{"count_answer_status",
                         {{"responses_input_token_answers", {{{"status", 42}}}}},
                         {},
                         "Scenario field scenario.responses_input_token_answers[0].status must "
                         "be an HTTP status"},
        StartFailureCase{"flag_the_real_server_refuses",
                         Json::object(),
                         {"--no-such-flag", "1"},
                         "error: invalid argument: --no-such-flag"},
        StartFailureCase{"stray_value",
                         Json::object(),
                         {"-ngl", "99", "stray"},
                         "error: invalid argument: stray"},
        StartFailureCase{"accepted_flag_without_its_value",
                         Json::object(),
                         {"--threads"},
                         "error while handling argument \"--threads\": expected value for "
                         "argument"},
        StartFailureCase{"log_file_in_a_missing_folder",
                         Json::object(),
                         {"--log-file", "/nonexistent-vellumo-folder/engine.log"},
                         "Cannot open the log file /nonexistent-vellumo-folder/engine.log"}),
    case_name<StartFailureCase>);

// One request that the engine must turn down, with the exact status and body.
struct RefusalCase {
  const char* name;
  HttpCall call;
  unsigned status;
  std::string body;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AnswerLikeTheRealServer) {
  FakeEngine engine = start_engine();
  const HttpAnswer answer = http_exchange(engine.port(), GetParam().call);
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.body, GetParam().body);
}

// A GET on a POST route counts as an unknown path and answers 404, not 405. A body that parses but
// lacks messages is a 400, whereas one that does not parse is a 500. In that last body the n in
// column 16 could begin null, so the parser objects only to the o in column 17.
INSTANTIATE_TEST_SUITE_P(
    FakeEngine, Refusals,
    ::testing::Values(
        RefusalCase{"unknown_path", {.target = "/nope"}, 404, std::string(kNotFoundBody)},
        RefusalCase{"root", {.target = "/"}, 404, std::string(kNotFoundBody)},
        RefusalCase{
            "get_on_post", {.target = "/v1/chat/completions"}, 404, std::string(kNotFoundBody)},
        RefusalCase{
            "no_messages",
            {.method = "POST", .target = "/v1/chat/completions", .body = R"({"model":"tiny"})"},
            400,
            R"({"error":{"code":400,"message":"'messages' is required",)"
            R"("type":"invalid_request_error"}})"},
        RefusalCase{
            "bad_json",
            {.method = "POST", .target = "/v1/chat/completions", .body = R"({"messages": [ nope)"},
            500,
            R"({"error":{"code":500,"message":"[json.exception.parse_error.101] parse error at )"
            R"(line 1, column 17: syntax error while parsing value - invalid literal; last )"
            R"(read: '\"messages\": [ no'","type":"server_error"}})"}),
    case_name<RefusalCase>);

TEST(FakeEngine, RequiresTheApiKeyExceptOnPublicPaths) {
  // Once a key is set, /props refuses calls without it, while /health and /v1/models still answer.
  FakeEngine engine = start_engine({}, {"--api-key", "sekret"});
  const std::string invalid_key =
      R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})";
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/props"}).body, invalid_key);
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/health"}).status, 200u);
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/v1/models"}).status, 200u);
  // The key is accepted in two forms: after "Bearer" in Authorization, or bare in X-Api-Key.
  for (const Field& header :
       {Field{"Authorization", "Bearer sekret"}, Field{"X-Api-Key", "sekret"}}) {
    EXPECT_EQ(http_exchange(engine.port(), {.target = "/props", .headers = {header}}).status, 200u)
        << header.first;
  }
}

// Takes its temporary folder from the base fixture; root() serves as the engine's save folder.
class SlotActions : public TempAppDataTest {};

TEST_F(SlotActions, SaveRestoreAndEraseSlotFilesInTheSaveFolder) {
  FakeEngine engine = start_engine({}, {"--slot-save-path", root().string()});
  // Fills the slot, so that the save below has tokens to write.
  http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false)));
  // The calls build on each other, so their order matters: save needs the filled slot, and restore
  // needs the file that save wrote.
  const auto action = [&](const std::string& query, const Json& body) {
    return http_exchange(engine.port(), post("/slots/0?action=" + query, body));
  };
  // "Say hello" (3 tokens) and the answer (5 tokens) stay in the slot.
  EXPECT_EQ(action("save", {{"filename", "x.bin"}}).body,
            R"({"id_slot":0,"filename":"x.bin","n_saved":8,"n_written":4276,)"
            R"("timings":{"save_ms":0.191}})");
  // The file on disk must really have the size that the answer reported as n_written.
  EXPECT_EQ(std::filesystem::file_size(root() / "x.bin"), 4276u);
  // Erasing before the restore leaves the slot empty, so the 8 tokens reported next must come from
  // the file.
  EXPECT_EQ(action("erase", Json::object()).body, R"({"id_slot":0,"n_erased":8})");
  EXPECT_EQ(action("restore", {{"filename", "x.bin"}}).body,
            R"({"id_slot":0,"filename":"x.bin","n_restored":8,"n_read":4276,)"
            R"("timings":{"restore_ms":0.187}})");

  const HttpAnswer missing = action("restore", {{"filename", "nope.bin"}});
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.body,
            R"({"error":{"code":400,"message":"Unable to restore slot: No available space in KV )"
            R"(cache or invalid slot save file","type":"invalid_request_error"}})");
  // A name that would lead out of the save folder is refused as a name, with a message other than
  // that for a missing file.
  EXPECT_EQ(
      action("save", {{"filename", "../evil.bin"}}).body,
      R"({"error":{"code":400,"message":"Invalid filename","type":"invalid_request_error"}})");
  EXPECT_EQ(action("frobnicate", Json::object()).body,
            R"({"error":{"code":400,"message":"Invalid action","type":"invalid_request_error"}})");
}

// Counts lines, not occurrences: a line that contains the text twice counts once. The cast turns
// the signed result of count_if into the unsigned type that the tests compare with.
std::size_t count_containing(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Lets the engine write its log into the test's temporary folder and reads it back without time
// stamps, which vary between runs.
class EngineLogFile : public TempAppDataTest {
 protected:
  std::filesystem::path log_file() const { return root() / "engine.log"; }

  // The log's lines, each after its time stamp: the level letter, a space and the text.
  std::vector<std::string> log_lines() const {
    static const std::regex kLine(R"(\d+\.\d{2}\.\d{3}\.\d{3} ([IW] .*))");
    std::vector<std::string> lines;
    std::ifstream file(log_file());
    for (std::string line; std::getline(file, line);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
      // A match has two entries, the whole line and the captured part. A line in another shape has
      // already failed the expectation above and is kept whole, so it shows up in later
      // comparisons.
      lines.push_back(match.size() == 2 ? match[1].str() : line);
    }
    return lines;
  }
};

TEST_F(EngineLogFile, TellsATaskInTheShapesOfTheRealServer) {
  // With 1000 prompt tokens and batches of 512, progress is logged at 512 and at 1000. The first
  // line shows 512 * 0.05 = 25.6 ms, rounded to 0.03 s, the second 50 ms. Five generated tokens
  // add 0.5 ms, which gives 50.5 ms and 1005 tokens in total.
  FakeEngine engine = start_engine({{"input_tokens", 1000}}, {"--log-file", log_file().string()});
  http_exchange(engine.port(), post("/v1/chat/completions", chat_request(true)));
  // Fixed costs without scripted delays: 0.05 ms per prompt token, 0.1 ms per generated token.
  const std::vector<std::string> expected = {
      "I slot get_availabl: id  0 | task -1 | selected slot by LRU, t_last = -1",
      "I slot launch_slot_: id  0 | task 0 | processing task, is_child = 0",
      "I slot print_timing: id  0 | task 0 | prompt processing, n_tokens = 512, progress = "
      "0.512000, t = 0.03 s / 20000.00 tokens per second",
      "I slot print_timing: id  0 | task 0 | prompt processing, n_tokens = 1000, progress = "
      "1.000000, t = 0.05 s / 20000.00 tokens per second",
      "I slot print_timing: id  0 | task 0 | prompt eval time =      50.00 ms /  1000 tokens "
      "(    0.05 ms per token, 20000.00 tokens per second)",
      "I slot print_timing: id  0 | task 0 |        eval time =       0.50 ms /     5 tokens "
      "(    0.10 ms per token, 10000.00 tokens per second)",
      "I slot print_timing: id  0 | task 0 |       total time =      50.50 ms /  1005 tokens",
      "I slot      release: id  0 | task 0 | stop processing: n_tokens = 1005, truncated = 0",
  };
  // The last lines may reach the file after the client has its answer. Waiting for at least the
  // expected number also ends when there are too many lines, and the comparison below then shows
  // the difference.
  EXPECT_TRUE(eventually([&] { return log_lines().size() >= expected.size(); }));
  EXPECT_EQ(log_lines(), expected);
}

// Adds a parameter to the log fixture: whether the client that leaves had asked for a stream or
// for a whole answer.
class ClientLeaves : public EngineLogFile, public ::testing::WithParamInterface<bool> {};

TEST_P(ClientLeaves, KeepsTheSlotProcessingForTheScriptedTimeThenReleasesIt) {
  // 40 batches over 60 s: a progress line every 1.5 s, and no token within the test.
  FakeEngine engine = start_engine(
      {{"input_tokens", 40 * 512},
       {"answers",
        {{{"first_token_delay_ms", 60000}, {"keep_generating_after_disconnect_ms", 3000}}}}},
      {"--log-file", log_file().string()});
  RawConnection client(engine.port());
  client.send(raw_post("/v1/chat/completions", chat_request(GetParam())));
  // A progress line proves that the task is running before the client leaves; otherwise the
  // disconnect might come before the task exists.
  EXPECT_TRUE(eventually([&] { return count_containing(log_lines(), "prompt processing") > 0; }))
      << "progress is logged while the prompt is processed";
  EXPECT_TRUE(slot_processing(engine.port()));

  client.close();
  const auto left = Clock::now();
  // The engine notices the departure and logs the cancellation once, yet the slot has to stay busy
  // for the scripted 3000 ms after that.
  EXPECT_TRUE(eventually([&] {
    return count_containing(log_lines(), "W srv          stop: cancel task, id_task = 0") == 1;
  }));
  EXPECT_TRUE(slot_processing(engine.port())) << "the engine goes on after the client left";
  EXPECT_TRUE(eventually([&] { return !slot_processing(engine.port()); }));
  // This is the lower bound of the extra time; the polling above sets the upper one.
  EXPECT_GE(Clock::now() - left, 3000ms);
  const std::vector<std::string> lines = log_lines();
  ASSERT_FALSE(lines.empty());
  // The release is the last line logged. Its count is the 40 * 512 = 20480 prompt tokens plus the
  // 5 tokens of the default answer.
  EXPECT_EQ(
      lines.back(),
      "I slot      release: id  0 | task 0 | stop processing: n_tokens = 20485, truncated = 0");
  // The text is part of both the prompt and the generation timing lines, so one search rules out
  // both.
  EXPECT_EQ(count_containing(lines, "eval time"), 0u) << "a generation cut short has no timings";
}

INSTANTIATE_TEST_SUITE_P(FakeEngine, ClientLeaves, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must differ from each other.
                           return param.param ? "streamed" : "whole";
                         });

TEST(FakeEngine, ExitsWithCodeZeroAtStdinEof) {
  FakeEngine engine = start_engine();
  // start() passes --exit-on-stdin-eof, so closing the pipe is what ends the engine here, without
  // any signal.
  engine.child().close_stdin();
  // Reaps the child inside the test. The destructor still runs its kill and wait on the finished
  // process and ignores their results.
  const auto status = engine.child().wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0) << platform::describe_exit(*status);
}

}  // namespace
}  // namespace vellumo::testing
