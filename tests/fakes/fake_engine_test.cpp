// The test engine against the behaviour captured from the real llama-server: bodies, status
// codes, header fields and the framing of server-sent events, plus the scripting and recording
// that gateway tests rely on.
#include "fakes/fake_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_client.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kOkBody = R"({"status":"ok"})";
constexpr std::string_view kLoadingBody =
    R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})";
constexpr std::string_view kNotFoundBody =
    R"({"error":{"message":"File Not Found","type":"not_found_error","code":404}})";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";

FakeEngine start_engine(const Json& scenario = {}, const std::vector<std::string>& args = {}) {
  auto engine = FakeEngine::start(scenario, args);
  if (!engine) throw std::runtime_error(engine.error());
  return std::move(*engine);
}

HttpCall post(std::string target, const Json& body) {
  return HttpCall{.method = "POST", .target = std::move(target), .body = body.dump()};
}

const Json kSayHello = {{"model", "tiny"},
                        {"messages", Json::array({{{"role", "user"}, {"content", "Say hello"}}})}};

Json chat_request(bool stream, bool include_usage = false) {
  Json body = kSayHello;
  if (stream) body["stream"] = true;
  if (include_usage) body["stream_options"] = {{"include_usage", true}};
  return body;
}

std::string raw_post(std::string_view target, const Json& body) {
  const std::string text = body.dump();
  return std::string("POST ") + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

struct RawAnswer {
  std::string head;  // status line and header fields, without the blank line
  std::string body;
};

RawAnswer split_answer(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end), raw.substr(end + 4)};
}

// The payloads of "data: …\n\n" events, in order.
std::vector<std::string> event_payloads(const std::string& text) {
  std::vector<std::string> payloads;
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

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Polls until `condition` holds; false when the generous deadline passed first.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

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
void PrintTo(const Case& table_case, std::ostream* out) { *out << table_case.name; }

using Field = std::pair<std::string, std::string>;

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
  ASSERT_GE(answer.headers.size(), 5u);
  EXPECT_EQ(answer.headers[0], Field("Server", "llama.cpp"));
  EXPECT_EQ(answer.headers[1], Field("Access-Control-Allow-Origin", ""));
  EXPECT_EQ(answer.header("Content-Type"), kJsonType);
}

INSTANTIATE_TEST_SUITE_P(
    FakeEngine, HealthStates,
    ::testing::Values(HealthCase{"ok", Json::object(), 200, std::string(kOkBody)},
                      HealthCase{
                          "loading", {{"health", "loading"}}, 503, std::string(kLoadingBody)},
                      HealthCase{"absent", {{"health", 404}}, 404, std::string(kNotFoundBody)},
                      HealthCase{"scripted", {{"health", 500}, {"health_body", "{}"}}, 500, "{}"}),
    case_name<HealthCase>);

TEST(FakeEngine, AnswersLoadingOnEveryEndpointUntilTheLoadingTimeEnds) {
  FakeEngine engine = start_engine({{"loading_ms", 2000}});
  for (const HttpCall& call :
       {HttpCall{.target = "/v1/models"}, post("/v1/chat/completions", kSayHello),
        HttpCall{.target = "/nope"}}) {
    const HttpAnswer answer = http_exchange(engine.port(), call);
    EXPECT_EQ(answer.status, 503u) << call.target;
    EXPECT_EQ(answer.body, kLoadingBody) << call.target;
  }
  EXPECT_TRUE(eventually([&] { return http_exchange(engine.port(), {}).status == 200; }));
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/v1/models"}).status, 200u);
}

TEST(FakeEngine, StreamsChatWithTheFramingOfTheRealServer) {
  FakeEngine engine = start_engine();
  const RawAnswer answer = split_answer(
      raw_exchange(engine.port(), raw_post("/v1/chat/completions", chat_request(true))));
  EXPECT_EQ(answer.head,
            "HTTP/1.1 200 OK\r\nServer: llama.cpp\r\nAccess-Control-Allow-Origin: \r\n"
            "X-Accel-Buffering: no\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close");
  const std::vector<std::string> chunks = decode_chunks(answer.body);
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks.back(), "data: [DONE]\n\n");

  const std::vector<std::string> opening = event_payloads(chunks[0]);
  ASSERT_EQ(opening.size(), 2u) << "the assistant role travels with the first piece";
  const Json role = Json::parse(opening[0]);
  EXPECT_EQ(keys_of(role), (std::vector<std::string>{"choices", "created", "id", "model",
                                                     "system_fingerprint", "object"}));
  EXPECT_EQ(role["choices"][0].dump(),
            R"({"finish_reason":null,"index":0,"delta":{"role":"assistant","content":null}})");
  EXPECT_TRUE(role["id"].get<std::string>().starts_with("chatcmpl-"));
  EXPECT_EQ(role["model"], "models/tiny.gguf");
  EXPECT_EQ(role["system_fingerprint"], "b10470-34af94cd9");
  EXPECT_EQ(role["object"], "chat.completion.chunk");

  std::string text;
  for (std::size_t i = 1; i < 5; ++i) {
    const Json piece = Json::parse(event_payloads(i == 1 ? chunks[0] : chunks[i - 1]).back());
    EXPECT_EQ(piece["id"], role["id"]);
    text += piece["choices"][0]["delta"]["content"].get<std::string>();
  }
  EXPECT_EQ(text, "Hello from tiny!");
  const Json final_chunk = Json::parse(event_payloads(chunks[4]).at(0));
  EXPECT_EQ(final_chunk["choices"][0].dump(), R"({"finish_reason":"stop","index":0,"delta":{}})");
  EXPECT_TRUE(final_chunk.contains("timings"));
  EXPECT_FALSE(final_chunk.contains("usage"));
}

class UsageChunk : public ::testing::TestWithParam<bool> {};

TEST_P(UsageChunk, FollowsTheFinalChunkOnlyWhenRequested) {
  const bool include_usage = GetParam();
  FakeEngine engine = start_engine({{"answers", {{{"usage", {{"prompt_tokens", 24}}}}}}});
  const HttpAnswer answer =
      http_exchange(engine.port(), post("/v1/chat/completions", chat_request(true, include_usage)));
  const std::vector<std::string> payloads = event_payloads(answer.body);
  // The role, four pieces, the final chunk, [the usage chunk,] [DONE].
  ASSERT_EQ(payloads.size(), include_usage ? 8u : 7u);
  EXPECT_EQ(payloads.back(), "[DONE]");
  const Json final_chunk = Json::parse(payloads[5]);
  EXPECT_EQ(final_chunk["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(final_chunk.contains("timings"), !include_usage);
  if (!include_usage) return;
  const Json usage_chunk = Json::parse(payloads[6]);
  EXPECT_EQ(usage_chunk["choices"], Json::array());
  EXPECT_EQ(usage_chunk["usage"].dump(),
            R"({"completion_tokens":5,"prompt_tokens":24,"total_tokens":29,)"
            R"("prompt_tokens_details":{"cached_tokens":0}})");
  EXPECT_TRUE(usage_chunk.contains("timings"));
}

INSTANTIATE_TEST_SUITE_P(FakeEngine, UsageChunk, ::testing::Bool());

TEST(FakeEngine, AnswersScriptedContentAndUsageWithoutStreaming) {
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
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"choices", "created", "model", "system_fingerprint", "object",
                                      "usage", "id", "timings"}));
  EXPECT_EQ(
      body["choices"].dump(),
      R"([{"finish_reason":"length","index":0,"message":{"role":"assistant","content":"ab"}}])");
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
  EXPECT_EQ(response["usage"]["input_tokens"], 3);

  const std::vector<std::string> events = event_payloads(
      http_exchange(engine.port(), post("/v1/completions", {{"prompt", "hi\n"}, {"stream", true}}))
          .body);
  ASSERT_EQ(events.size(), 7u) << "four pieces, the end token, the final chunk, [DONE]";
  EXPECT_EQ(Json::parse(events[4])["choices"][0]["text"], "");
  EXPECT_EQ(Json::parse(events[5])["usage"]["completion_tokens"], 5);
}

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

TEST(FakeEngine, RecordsEveryRequestWithLowerCaseHeaderNames) {
  FakeEngine engine = start_engine();
  http_exchange(engine.port(), {.target = "/health"});
  HttpCall chat = post("/v1/chat/completions", chat_request(false));
  chat.headers = {{"Authorization", "Bearer sekret"}, {"X-Vellumo-Runtime-Generation", "7"}};
  http_exchange(engine.port(), chat);

  const std::vector<RecordedRequest> requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/health");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/chat/completions");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer sekret");
  EXPECT_EQ(requests[1].headers.at("x-vellumo-runtime-generation"), "7");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[1].body, chat.body);
}

TEST(FakeEngine, FreesTheSlotWhenTheClientLeavesMidStream) {
  // The whole stream would take 50 s: only the disconnect ends it within the deadline.
  FakeEngine engine = start_engine(
      {{"answers", {{{"pieces", std::vector<std::string>(1000, "x")}, {"chunk_delay_ms", 50}}}}});
  EXPECT_FALSE(slot_processing(engine.port()));
  RawConnection stream(engine.port());
  stream.send(raw_post("/v1/chat/completions", chat_request(true)));
  stream.read_until(R"("content":"x")");
  EXPECT_TRUE(slot_processing(engine.port()));
  stream.close();
  EXPECT_TRUE(eventually([&] { return !slot_processing(engine.port()); }));
}

TEST(FakeEngine, ServesOtherConnectionsAndKeepAliveDuringAStream) {
  FakeEngine engine = start_engine(
      {{"answers", {{{"pieces", std::vector<std::string>(1000, "x")}, {"chunk_delay_ms", 50}}}}});
  RawConnection stream(engine.port());
  stream.send(raw_post("/v1/chat/completions", chat_request(true)));
  stream.read_until(R"("content":"x")");
  const auto answers = http_exchanges_on_one_connection(
      engine.port(), {HttpCall{.target = "/health"}, HttpCall{.target = "/slots"}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, kOkBody);
  EXPECT_EQ(answers[1].status, 200u);
  EXPECT_EQ(answers[0].header("Connection"), "");
}

TEST(FakeEngine, PlaysScriptedFailuresInOrderThenRepeatsTheLastAnswer) {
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
  EXPECT_NE(dropped.body.find(R"("content":" from")"), std::string::npos);
  EXPECT_EQ(dropped.body.find(R"("content":" tiny")"), std::string::npos);
  EXPECT_EQ(dropped.body.find("[DONE]"), std::string::npos);
  EXPECT_THROW(decode_chunks(dropped.body), std::exception) << "the stream ends unterminated";

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false))).status,
        200u);
  }
}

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
  FakeEngine engine = start_engine({}, {"--api-key", "sekret"});
  const std::string invalid_key =
      R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})";
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/props"}).body, invalid_key);
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/health"}).status, 200u);
  EXPECT_EQ(http_exchange(engine.port(), {.target = "/v1/models"}).status, 200u);
  for (const Field& header :
       {Field{"Authorization", "Bearer sekret"}, Field{"X-Api-Key", "sekret"}}) {
    EXPECT_EQ(http_exchange(engine.port(), {.target = "/props", .headers = {header}}).status, 200u)
        << header.first;
  }
}

class SlotActions : public TempAppDataTest {};

TEST_F(SlotActions, SaveRestoreAndEraseSlotFilesInTheSaveFolder) {
  FakeEngine engine = start_engine({}, {"--slot-save-path", root().string()});
  http_exchange(engine.port(), post("/v1/chat/completions", chat_request(false)));
  const auto action = [&](const std::string& query, const Json& body) {
    return http_exchange(engine.port(), post("/slots/0?action=" + query, body));
  };
  // "Say hello" (3 tokens) and the answer (5 tokens) stay in the slot.
  EXPECT_EQ(action("save", {{"filename", "x.bin"}}).body,
            R"({"id_slot":0,"filename":"x.bin","n_saved":8,"n_written":4276,)"
            R"("timings":{"save_ms":0.191}})");
  EXPECT_EQ(std::filesystem::file_size(root() / "x.bin"), 4276u);
  EXPECT_EQ(action("erase", Json::object()).body, R"({"id_slot":0,"n_erased":8})");
  EXPECT_EQ(action("restore", {{"filename", "x.bin"}}).body,
            R"({"id_slot":0,"filename":"x.bin","n_restored":8,"n_read":4276,)"
            R"("timings":{"restore_ms":0.187}})");

  const HttpAnswer missing = action("restore", {{"filename", "nope.bin"}});
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.body,
            R"({"error":{"code":400,"message":"Unable to restore slot: No available space in KV )"
            R"(cache or invalid slot save file","type":"invalid_request_error"}})");
  EXPECT_EQ(
      action("save", {{"filename", "../evil.bin"}}).body,
      R"({"error":{"code":400,"message":"Invalid filename","type":"invalid_request_error"}})");
  EXPECT_EQ(action("frobnicate", Json::object()).body,
            R"({"error":{"code":400,"message":"Invalid action","type":"invalid_request_error"}})");
}

struct EndingCase {
  const char* name;
  std::function<void(platform::Child&)> end;
};

class Ending : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Ending, ExitsWithCodeZero) {
  FakeEngine engine = start_engine();
  GetParam().end(engine.child());
  const auto status = engine.child().wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0) << platform::describe_exit(*status);
}

INSTANTIATE_TEST_SUITE_P(
    FakeEngine, Ending,
    ::testing::Values(EndingCase{"sigterm",
                                 [](platform::Child& child) { ::kill(child.pid(), SIGTERM); }},
                      EndingCase{"stdin_eof", [](platform::Child& child) { child.close_stdin(); }}),
    case_name<EndingCase>);

}  // namespace
}  // namespace vellumo::testing
