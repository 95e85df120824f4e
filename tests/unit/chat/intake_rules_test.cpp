// The intake rules of a chat request: every refusal with its status, text and x-request-id,
// over real loopback HTTP and, for a peer that is not this machine, through the handler itself
// (the server only listens on loopback, so such a peer cannot reach it over a socket); the
// request facts the rules leave for later stages; and the recall scope arriving at the engine.
//
// Proofs, scopes and credentials were computed independently with Python's hmac and hashlib:
//   harness key = bytes(range(32)), identity = "0123456789abcdef" * 4,
//   tag = hmac.new(key, label + harness + b"/" + model + b"/" + identity [+ b"/" + intent])
//   OpenCode seed = bytes(range(100, 132)), credential = hmac(seed, provider label),
//   scope = hmac(seed, session label + session id)
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/chat_request.h"
#include "chat/intake/body_intake.h"
#include "chat/intake/intake_rules.h"
#include "chat/intake/task_kind_tally.h"
#include "chat/openai_request_handler.h"
#include "chat_frame_fixture.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "gateway_error_body.h"
#include "harness_recall_request.h"
#include "support/file_text.h"
#include "support/harness_enrollment.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::ChatFrameFixture;
using testing::gateway_error_message;
using testing::harness_headers;
using testing::Headers;
using testing::kChatBody;
using testing::kDeepSeekProof;
using testing::kHermesProof;
using testing::kIdentity;
using testing::kLoadedModel;
using testing::kPinnedQwen4;

// Runs requests through the chat intake and checks either the refusal or the facts left on the
// request. The cases are tables: each row has a function that arranges the fixture's state, an
// IntakeRequest and the expected result. Refusals go through the full handler, by send() for the
// loopback peer and by handle() for others, while passing cases go through intake(), which calls
// the body parser and the rules directly. Rows depend on the state being untouched apart from
// their own arrangement, so a missing enrolment, seed or loaded model is part of what a row tests.
// The proofs and scopes below are tied to the exact identity, model and key bytes.
const std::string kRecallKey("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
const std::string kHermesScope("36d85c17744e7b71792aa53b07cbe6d27c23c14882b86555bb15e683ce9ac705");
const std::string kDeepSeekScope(
    "4cc5829623c1e67a5fea69b1b692a8259a4b73af55fc641391c092cdbbcabdc9");
// Covers deepseek-harness on kLoadedModel with an output intent of 4096, the one combination below
// that is accepted with it. The Hermes row sends it too, but is refused because of the harness.
const std::string kIntent4096Proof(
    "fedea6ebf3fee0c5418253576ddbc4306e97730ddefdc896cc41bebc65016dd9");
// The same id is sent under x-session-id, x-conversation-id or x-opencode-session-id, depending on
// the row.
const std::string kOpenCodeSession("ses_abc123XYZ_-");
const std::string kOpenCodeCredential(
    "b54400f48d88b6781566cf21a3f12e79b815b5b75c19815f1dd097e242140990");
const std::string kOpenCodeScope(
    "e1176bbfe7d4db3d7b19a52194c65f60ee11e2a080af6cf6c3342b721b093d99");
// sha256("vellumo-disk-recall-v1:" + kHermesScope): the engine-side name of Hermes's scope.
const std::string kHermesScopeDigest(
    "b49cae84f5d9110dd39867d132ffbe59184320ed4164f63e7f307acd9b5770f7");

// A body of `count` user messages for `model`, with an image part when asked.
std::string chat_body(std::size_t count, std::optional<std::string> model = std::nullopt,
                      bool image = false) {
  // Without a model the member is left out altogether, not sent as null or empty. The image goes
  // into an additional user message after the `count` text ones, so chat_body(1, model, true)
  // holds two messages.
  json body;
  body["messages"] = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    body["messages"].push_back({{"role", "user"}, {"content", "turn " + std::to_string(i)}});
  }
  if (image) {
    body["messages"].push_back(
        {{"role", "user"},
         {"content", json::array({{{"type", "image_url"},
                                   {"image_url", {{"url", "data:image/png;base64,AAAA"}}}}})}});
  }
  if (model) {
    body["model"] = *model;
  }
  return body.dump();
}

// Appends without replacing, so a name that is already present ends up in the list twice. The row
// with a repeated session id relies on this.
Headers with(Headers headers, const Headers& more) {
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// Supplies the mode and the valid credential, so the rows vary only the conversation identity; an
// empty `identity` gives a request without one.
Headers opencode_headers(const Headers& identity) {
  return with({{"x-vellumo-sliding", "opencode-recall"},
               {"x-vellumo-recall-client", kOpenCodeCredential}},
              identity);
}

// The defaults describe an ordinary local chat request. A row names only the members in which it
// differs, and designated initializers need them in this order.
struct IntakeRequest {
  core::EndpointKind route = core::EndpointKind::chat_completions;
  std::string body = kChatBody;
  Headers headers;
  std::string peer = "127.0.0.1";
};

// Its helpers are public because the arrange functions of the tables are free lambdas that get the
// fixture by reference. Each helper changes state or files that the rules read later, so it has to
// run before the request is made.
class IntakeFixture : public ChatFrameFixture {
 public:
  void enroll(const std::string& harness) {
    vellumo::testing::enroll_harness(local_app_data(), harness);
  }

  void plant_opencode_seed() {
    std::string seed;
    // These 32 bytes are the key from which kOpenCodeCredential and kOpenCodeScope were computed;
    // changing one byte invalidates both constants. Values from 128 up still store the intended
    // byte where char is signed.
    for (int i = 100; i < 132; ++i) {
      seed.push_back(static_cast<char>(i));
    }
    vellumo::testing::write_text(local_app_data() / "Vellumo" / "opencode-recall-scope.bin",
                                 seed);
  }

  // The managed engine has `file` loaded.
  void load_managed_model(const std::string& file) {
    // The loaded model is recorded with a directory in front, whereas the requests name the bare
    // file, so the rules have to match the file name alone.
    ASSERT_TRUE(state_->loaded_model.set(
        engine::LoadedModelRequest{.model_path = "/models/" + file, .context = 65536}));
    // The flag is separate from the model record, and both are set here to describe a finished
    // load.
    state_->model_loaded.store(1);
  }

  // Sets the last selected model and the window but leaves the loaded model alone. The size check
  // needs both values: with a window of 125 the long body is refused, with 65536 it passes.
  void select_moktal(std::uint32_t context_window) {
    ASSERT_TRUE(state_->last_model.set(
        engine::LoadedModelRequest{.model_path = "/models/candidate.moktal"}));
    ASSERT_TRUE(state_->context_window.set(context_window));
  }

  // Ignores `request.peer`: over the socket the peer is the loopback address whatever the row
  // says. Requests from elsewhere have to go through handle().
  Reply send(const IntakeRequest& request) {
    auto message = post(std::string(core::endpoint_kind_name(request.route)), request.body);
    for (const auto& [name, value] : request.headers) {
      // insert() keeps fields of the same name side by side, where set() would replace the earlier
      // one and hide the ambiguity that some rows test.
      message.insert(name, value);
    }
    TestHttpClient client(endpoint_);
    return client.exchange(message);
  }

  // The handler's answer for a request from `request.peer`, without the socket.
  api::CompleteResponse handle(const IntakeRequest& request) {
    auto answer = boost::asio::co_spawn(
        runtime_.executor(),
        handle_openai_request(state_, request.route, fields_of(request), request.peer,
                              request.body, runtime_.blocking_executor(), Timing{}),
        boost::asio::use_future);
    // A missed deadline is only recorded as a failure here; the get() that follows still waits for
    // the coroutine, and rethrows if it ended with an exception.
    EXPECT_EQ(answer.wait_for(kLiveness), std::future_status::ready);
    api::Response response = answer.get();
    EXPECT_TRUE(std::holds_alternative<api::CompleteResponse>(response));
    // Refusals are complete responses. If the handler returned the other kind, std::get throws and
    // the test fails at this point.
    return std::get<api::CompleteResponse>(std::move(response));
  }

  // The request as the intake rules leave it, with their answer (a refusal, or going on).
  std::pair<ChatRequest, StageResult<>> intake(const IntakeRequest& request) {
    // Fills in by hand the members that the rules and the body parser work on. The id is
    // arbitrary, as the passing cases do not check it.
    ChatRequest chat;
    chat.state = state_;
    chat.request_id = "req-intake";
    chat.endpoint_kind = request.route;
    chat.headers = fields_of(request);
    chat.peer = request.peer;
    chat.raw_body = request.body;
    chat.body_bytes = request.body.size();
    StageResult<> outcome = parse_request_body(chat);
    // The rules run only on a body that was parsed. When parsing fails its refusal is returned as
    // it is, along with the partly filled request.
    if (outcome) {
      outcome = check_intake_rules(chat);
    }
    return {std::move(chat), std::move(outcome)};
  }

 private:
  // Repeated names are kept here as well, so a row means the same thing with or without the
  // socket.
  static http::fields fields_of(const IntakeRequest& request) {
    http::fields fields;
    for (const auto& [name, value] : request.headers) {
      fields.insert(name, value);
    }
    return fields;
  }
};

struct RefusalCase {
  std::string name;
  std::function<void(IntakeFixture&)> arrange;
  IntakeRequest request;
  http::status status;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// The arrangement of rows that need the fixture's initial state; an empty std::function would
// throw when called.
void nothing(IntakeFixture&) {}

class IntakeRefusalTest : public IntakeFixture,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IntakeRefusalTest, IsAnsweredWithItsStatusAndTextBeforeTheEngineIsAsked) {
  const RefusalCase& refusal = GetParam();
  // Must come first, since the answer depends on the state at the time of the request.
  refusal.arrange(*this);

  http::status status{};
  std::string request_id;
  std::string body;
  // Both branches fill the same three variables, so the checks below hold for either way in.
  if (refusal.request.peer == "127.0.0.1") {
    const Reply reply = send(refusal.request);
    status = reply.result();
    request_id = std::string(reply["x-request-id"]);
    body = reply.body();
  } else {
    const api::CompleteResponse response = handle(refusal.request);
    status = response.status;
    request_id = std::string(response.headers["x-request-id"]);
    body = response.body;
  }

  EXPECT_EQ(status, refusal.status) << body;
  // The fixture is built anew for each row and sends one request, so the id is the first one; a
  // refusal must carry it too.
  EXPECT_EQ(request_id, "req-1");
  EXPECT_EQ(gateway_error_message(body), refusal.message);
  // Nothing of the request reached the engine: at most the health probe sent as it entered.
  for (const auto& seen : engine_->requests()) {
    EXPECT_EQ(seen.target, "/health");
  }
}

constexpr char kNeedsVerifiedModel[] =
    "Coding harness recall requires the active verified local model";
constexpr char kNeedsLoopback[] = "Sliding archive requires a loopback client";

// 443 bytes: 126 tokens by the byte rule, more than its 108 by characters.
const std::string kLongBody =
    json{{"messages", {{{"role", "user"}, {"content", std::string(400, 'x')}}}}}.dump();

// Rows that break several rules at once fix the order of the checks. A bad disk-recall key from
// another machine gives 400 for the key, and only a good key gets as far as the 403 for the peer.
// OpenCode identity conflicts are reported although no seed exists. A table of this kind is
// initialized at run time from the strings above, so it has to stay below them in the file.
const RefusalCase kRefusals[] = {
    {"SlidingHeaderSentTwice", nothing,
     {.headers = {{"x-vellumo-sliding", "archive"}, {"x-vellumo-sliding", "archive"}}},
     http::status::bad_request, "Ambiguous sliding mode"},
    {"SlidingModeInOtherCase", nothing, {.headers = {{"x-vellumo-sliding", "Archive"}}},
     http::status::bad_request,
     "x-vellumo-sliding must be archive, adaptive, recall, disk-recall, opencode-recall or "
     "harness-recall"},
    {"SlidingModeCheckedOnCompletionsToo", nothing,
     {.route = core::EndpointKind::completions, .body = R"({"prompt":"hi"})",
      .headers = {{"x-vellumo-sliding", "sliding"}}},
     http::status::bad_request,
     "x-vellumo-sliding must be archive, adaptive, recall, disk-recall, opencode-recall or "
     "harness-recall"},
    {"MoktalPromptBeyondTheContextWindow",
     [](IntakeFixture& fixture) { fixture.select_moktal(125); }, {.body = kLongBody},
     http::status::bad_request,
     "CONTEXT_WINDOW_EXCEEDED: prepared prompt (~126 tokens est.) exceeds candidate context 125. "
     "Start a new session, enable sliding/compaction, or load a 64K GGUF model in Models."},
    {"DiskRecallWithoutAKey", nothing, {.headers = {{"x-vellumo-sliding", "disk-recall"}}},
     http::status::bad_request, "Disk recall requires a unique per-conversation 64-hex capability"},
    {"DiskRecallWithARepeatedCharacterKey", nothing,
     {.headers = {{"x-vellumo-sliding", "disk-recall"},
                  {"x-vellumo-recall-key", std::string(64, 'a')}}},
     http::status::bad_request, "Disk recall requires a unique per-conversation 64-hex capability"},
    {"DiskRecallWithABadKeyFromElsewhere", nothing,
     {.headers = {{"x-vellumo-sliding", "disk-recall"}, {"x-vellumo-recall-key", "abc"}},
      .peer = "10.0.0.9"},
     http::status::bad_request, "Disk recall requires a unique per-conversation 64-hex capability"},
    {"DiskRecallWithAGoodKeyFromElsewhere", nothing,
     {.headers = {{"x-vellumo-sliding", "disk-recall"}, {"x-vellumo-recall-key", kRecallKey}},
      .peer = "10.0.0.9"},
     http::status::forbidden, kNeedsLoopback},
    {"ArchiveFromElsewhere", nothing,
     {.headers = {{"x-vellumo-sliding", "archive"}}, .peer = "192.168.1.20"},
     http::status::forbidden, kNeedsLoopback},
    {"OpenCodeOnAnotherModel", nothing,
     {.body = chat_body(1, kLoadedModel),
      .headers = opencode_headers({{"x-session-id", kOpenCodeSession}})},
     http::status::forbidden, "OpenCode recall requires the local Qwen4 profile"},
    {"OpenCodeFromElsewhere", nothing,
     {.body = chat_body(1, kPinnedQwen4),
      .headers = opencode_headers({{"x-session-id", kOpenCodeSession}}), .peer = "::2"},
     http::status::forbidden, "OpenCode recall requires the local Qwen4 profile"},
    {"OpenCodeWithConflictingIdentities", nothing,
     {.body = chat_body(1, kPinnedQwen4),
      .headers = opencode_headers(
          {{"x-session-id", kOpenCodeSession}, {"x-conversation-id", "ses_otherconversation"}})},
     http::status::bad_request, "Missing or conflicting conversation identity"},
    {"OpenCodeWithoutIdentity", nothing,
     {.body = chat_body(1, kPinnedQwen4), .headers = opencode_headers({})},
     http::status::bad_request, "Missing or conflicting conversation identity"},
    {"OpenCodeWithoutASeed", nothing,
     {.body = chat_body(1, kPinnedQwen4),
      .headers = opencode_headers({{"x-opencode-session-id", kOpenCodeSession}})},
     http::status::forbidden, "OpenCode recall scope not configured"},
    {"HarnessRecallFromElsewhere", nothing,
     {.body = chat_body(1, kPinnedQwen4), .headers = harness_headers("hermes", kHermesProof),
      .peer = "10.0.0.9"},
     http::status::forbidden, kNeedsVerifiedModel},
    {"HarnessRecallWithoutAProof", nothing,
     {.body = chat_body(1, kPinnedQwen4),
      .headers = {{"x-vellumo-sliding", "harness-recall"},
                  {"x-vellumo-harness", "hermes"},
                  {"x-vellumo-session-id", kIdentity}}},
     http::status::bad_request, "Missing or ambiguous coding harness identity"},
    {"HarnessRecallWithARepeatedSessionId", nothing,
     {.body = chat_body(1, kPinnedQwen4),
      .headers = with(harness_headers("hermes", kHermesProof),
                      {{"x-vellumo-session-id", kIdentity}})},
     http::status::bad_request, "Missing or ambiguous coding harness identity"},
    {"LoadedModelRecallByAnotherHarness",
     [](IntakeFixture& fixture) { fixture.load_managed_model(kLoadedModel); },
     {.body = chat_body(1, kLoadedModel), .headers = harness_headers("hermes", kHermesProof)},
     http::status::forbidden, "Dynamic model recall requires an enrolled DeepSeek Harness"},
    {"HarnessNotEnrolled", nothing,
     {.body = chat_body(1, kPinnedQwen4), .headers = harness_headers("hermes", kHermesProof)},
     http::status::forbidden, "Coding harness not enrolled"},
    {"HarnessProofForAnotherModel",
     [](IntakeFixture& fixture) {
       // Enrolment and a matching loaded model clear the earlier checks, so the proof made for
       // hermes is the only thing left to refuse. The neighbouring rows skip enrolment on purpose:
       // hermes on the loaded model is told that dynamic recall needs DeepSeek Harness before
       // anyone asks whether it is enrolled.
       fixture.enroll("deepseek-harness");
       // The state of this slot separates three answers for the same named model: 503 when nothing
       // is loaded, 403 when another model is loaded, and the proof check when it matches. A
       // request without a model name gets 403 even with nothing loaded.
       fixture.load_managed_model(kLoadedModel);
     },
     {.body = chat_body(1, kLoadedModel),
      .headers = harness_headers("deepseek-harness", kHermesProof)},
     http::status::forbidden, "Invalid coding harness proof"},
    {"OutputIntentWithoutItsProof", [](IntakeFixture& fixture) { fixture.enroll("hermes"); },
     {.body = chat_body(1, kPinnedQwen4),
      .headers = with(harness_headers("hermes", kHermesProof),
                      {{"x-vellumo-output-intent", "4096"}})},
     http::status::bad_request, "Missing or ambiguous harness output intent"},
    {"OutputIntentOfHermes", [](IntakeFixture& fixture) { fixture.enroll("hermes"); },
     {.body = chat_body(1, kPinnedQwen4),
      .headers = with(harness_headers("hermes", kHermesProof),
                      {{"x-vellumo-output-intent", "4096"},
                       {"x-vellumo-output-proof", kIntent4096Proof}})},
     http::status::forbidden, "Output intent not supported for this harness"},
    {"HarnessRecallWhileNoModelIsLoaded", nothing,
     {.body = chat_body(1, kLoadedModel),
      .headers = harness_headers("deepseek-harness", kDeepSeekProof)},
     http::status::service_unavailable,
     "Local model is not ready; start or finish loading the selected model and retry"},
    {"HarnessRecallWithImagesForATextEngine",
     [](IntakeFixture& fixture) { fixture.load_managed_model(kLoadedModel); },
     {.body = chat_body(1, kLoadedModel, true),
      .headers = harness_headers("deepseek-harness", kDeepSeekProof)},
     http::status::unsupported_media_type,
     "The active local model does not accept image input (no vision projector). Start a "
     "text-only conversation, switch to a vision-capable model, or enable External Vision."},
    {"HarnessRecallOnAModelThatIsNotLoaded",
     [](IntakeFixture& fixture) { fixture.load_managed_model("Third-Model-3B.gguf"); },
     {.body = chat_body(1, kLoadedModel),
      .headers = harness_headers("deepseek-harness", kDeepSeekProof)},
     http::status::forbidden, kNeedsVerifiedModel},
    {"HarnessRecallWithoutAModel", nothing,
     {.body = chat_body(1), .headers = harness_headers("deepseek-harness", kDeepSeekProof)},
     http::status::forbidden, kNeedsVerifiedModel},
    {"SlidingWithALateSystemMessage", nothing,
     {.body = R"({"messages":[{"role":"user","content":"hi"},{"role":"system","content":"x"}]})",
      .headers = {{"x-vellumo-sliding", "recall"}}},
     http::status::bad_request,
     "Sliding v1 does not trim conversations with late system/developer instructions; resend "
     "without sliding"},
    {"ArchiveSlidingWithAnImage", nothing,
     {.body = chat_body(1, std::nullopt, true), .headers = {{"x-vellumo-sliding", "archive"}}},
     http::status::bad_request,
     "Sliding supports text and authorized inline image_url parts only; unsupported media must "
     "be supplied separately"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(IntakeRules, IntakeRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& test_case) { return test_case.param.name; });

// What the rules leave on a request they let through.
struct Facts {
  // The mode asked for in the header, which can be set while sliding_active is false: on the
  // completions route, or when external vision takes over the images.
  std::optional<SlidingMode> sliding_mode;
  bool sliding_active = false;
  // True when the rules turn sliding on by themselves for a long conversation; in that case
  // sliding_mode stays empty.
  bool automatic_sliding = false;
  bool external_vision = false;
  // For disk recall this is the key exactly as sent, with its mixed letter case; for OpenCode and
  // harness recall it is the derived scope, not a header value.
  std::optional<std::string> recall_key;
  std::optional<std::uint32_t> output_intent;
};

struct PassCase {
  std::string name;
  std::function<void(IntakeFixture&)> arrange;
  IntakeRequest request;
  Facts facts;
};

void PrintTo(const PassCase& pass, std::ostream* out) { *out << pass.name; }

class IntakePassTest : public IntakeFixture, public ::testing::WithParamInterface<PassCase> {};

TEST_P(IntakePassTest, LeavesItsFactsOnTheRequest) {
  const PassCase& pass = GetParam();
  pass.arrange(*this);

  const auto [request, outcome] = intake(pass.request);

  // Fatal, because the facts of a refused request would mean nothing; the refusal's body is
  // printed to show which rule stepped in.
  ASSERT_TRUE(outcome) << outcome.error().body;
  EXPECT_EQ(request.sliding_mode, pass.facts.sliding_mode);
  EXPECT_EQ(request.sliding_active, pass.facts.sliding_active);
  EXPECT_EQ(request.automatic_sliding, pass.facts.automatic_sliding);
  EXPECT_EQ(request.external_vision, pass.facts.external_vision);
  EXPECT_EQ(request.recall_key, pass.facts.recall_key);
  EXPECT_EQ(request.output_intent, pass.facts.output_intent);
}

// Only names the harness, without the sliding header, identity or proof, so these rows test
// automatic sliding and not harness recall.
const Headers kDeepSeekClient{{"x-vellumo-harness", "deepseek-harness"}};

// The first two rows mark the limit for automatic sliding: 32 messages slide, 31 do not. Hermes
// with 40 messages shows that length alone is not enough. On the completions route disk recall
// passes without a key, because the mode is recorded but not applied, while an unknown mode is
// refused there too. The Hermes recall row loads no model: the pinned one passes without it,
// unlike the DeepSeek row on kLoadedModel.
const PassCase kPasses[] = {
    {"DeepSeekHarnessSlidesLongPinnedConversations",
     nothing,
     {.body = chat_body(32, kPinnedQwen4), .headers = kDeepSeekClient},
     {.sliding_active = true, .automatic_sliding = true}},
    {"DeepSeekHarnessKeepsShortPinnedConversations",
     nothing,
     {.body = chat_body(31, kPinnedQwen4), .headers = kDeepSeekClient},
     {}},
    {"OtherClientsKeepLongConversations",
     nothing,
     {.body = chat_body(40, kPinnedQwen4), .headers = {{"x-vellumo-harness", "hermes"}}},
     {}},
    {"SlidingModeOnCompletionsNeverSlides",
     nothing,
     {.route = core::EndpointKind::completions,
      .body = R"({"prompt":"hi"})",
      .headers = {{"x-vellumo-sliding", "disk-recall"}}},
     {.sliding_mode = SlidingMode::disk_recall}},
    {"DiskRecallKeepsTheKeyAsSent",
     nothing,
     {.headers = {{"x-vellumo-sliding", "disk-recall"}, {"x-vellumo-recall-key", kRecallKey}}},
     {.sliding_mode = SlidingMode::disk_recall, .sliding_active = true, .recall_key = kRecallKey}},
    {"OpenCodeWithOneIdentityHeader",
     [](IntakeFixture& fixture) { fixture.plant_opencode_seed(); },
     {.body = chat_body(1, kPinnedQwen4),
      .headers = opencode_headers({{"x-conversation-id", kOpenCodeSession}})},
     {.sliding_mode = SlidingMode::opencode_recall,
      .sliding_active = true,
      .recall_key = kOpenCodeScope}},
    {"HermesOnThePinnedModel",
     [](IntakeFixture& fixture) { fixture.enroll("hermes"); },
     {.body = chat_body(1, kPinnedQwen4), .headers = harness_headers("hermes", kHermesProof)},
     {.sliding_mode = SlidingMode::harness_recall,
      .sliding_active = true,
      .recall_key = kHermesScope}},
    {"DeepSeekHarnessOnTheLoadedModelWithAnOutputIntent",
     [](IntakeFixture& fixture) {
       // Enrolment is what the proof and the output proof are checked against; without it this row
       // would end in a refusal.
       fixture.enroll("deepseek-harness");
       // Has to be the same file that the body names, as recall on a model other than the pinned
       // one needs it loaded.
       fixture.load_managed_model(kLoadedModel);
     },
     {.body = chat_body(1, kLoadedModel),
      .headers = with(
          harness_headers("deepseek-harness", kDeepSeekProof),
          {{"x-vellumo-output-intent", "4096"}, {"x-vellumo-output-proof", kIntent4096Proof}})},
     {.sliding_mode = SlidingMode::harness_recall,
      .sliding_active = true,
      .recall_key = kDeepSeekScope,
      .output_intent = 4096}},
    {"BrambleDexSlidesImageRequests",
     [](IntakeFixture& fixture) {
       // Sliding comes on here without a header and for a body with an image. It does not count as
       // automatic sliding, so that fact keeps its default of false.
       fixture.set_backend("brambledex",
                           std::string(core::kBrambleDexBaseUrl));
     },
     {.body = chat_body(1, std::nullopt, true)},
     {.sliding_active = true}},
    {"ExternalVisionTakesImageRequestsOutOfSliding",
     [](IntakeFixture& fixture) {
       // The same body and header are refused in the table above when external vision is off. With
       // it on, the request passes with its mode recorded and sliding inactive.
       ASSERT_TRUE(fixture.state_->vl_config.set(VlConfig{.enabled = true}));
     },
     {.body = chat_body(1, std::nullopt, true), .headers = {{"x-vellumo-sliding", "archive"}}},
     {.sliding_mode = SlidingMode::archive, .external_vision = true}},
    {"PoisonedLocksNeverRefuse",
     [](IntakeFixture& fixture) {
       // Must precede the poisoning, since it writes the context window and asserts that the write
       // succeeded. With a readable window of 16 the 126 tokens of kLongBody would be refused.
       fixture.select_moktal(16);
       // With this lock poisoned the limit cannot be read, and the request has to pass rather than
       // fail. The last model stays readable, so the candidate is still selected.
       fixture.state_->context_window.poison_for_testing();
       fixture.state_->backend_config.poison_for_testing();
       fixture.state_->vl_config.poison_for_testing();
     },
     {.body = kLongBody},
     {}},
};

INSTANTIATE_TEST_SUITE_P(IntakeRules, IntakePassTest, ::testing::ValuesIn(kPasses),
                         [](const auto& test_case) { return test_case.param.name; });

TEST_F(IntakeFixture, OnlyLoopbackChatRequestsCountInTheTaskKindTally) {
  const Headers ui_design{{"x-vellumo-task-kind", "ui-design"}};
  // The tally is shared beyond this fixture and other tests may have added to it, so the
  // expectation starts from its present counts, not from zero.
  TaskKindCounts expected = task_kind_tally().counts();

  // All three requests must pass: a task kind that is not counted is no reason to refuse. Only
  // this first one is both a chat request and from loopback.
  ASSERT_TRUE(intake({.headers = ui_design}).second);
  ASSERT_TRUE(intake({.route = core::EndpointKind::completions,
                      .body = R"({"prompt":"hi"})",
                      .headers = ui_design})
                  .second);
  ASSERT_TRUE(intake({.headers = ui_design, .peer = "10.0.0.9"}).second);

  // The single counted request raises two counters, its own kind and candidate_blocked.
  ++expected.ui_design;
  ++expected.candidate_blocked;
  EXPECT_EQ(task_kind_tally().counts(), expected);
}

TEST_F(IntakeFixture, TheSizeEstimateIsKeptForLaterStages) {
  // A window far above the estimate, so the size rule lets the body pass and the figure can be
  // read from the request.
  select_moktal(65536);

  const auto [request, outcome] = intake({.body = kLongBody});

  ASSERT_TRUE(outcome) << outcome.error().body;
  // The higher of the two estimates, by bytes, is the one kept; by characters it would be 108.
  EXPECT_EQ(request.size_estimate, 126u);
}

TEST_F(IntakeFixture, TheHarnessScopeReachesTheEngineAsTheContextScope) {
  enroll("hermes");
  // Harness recall is planned only while the engine runs the pinned Qwen4 it was last launched
  // with.
  load_managed_model(kPinnedQwen4);
  // Copies the loaded record whole, so the last launched model and the loaded one agree in path
  // and context alike.
  ASSERT_TRUE(state_->last_model.set(state_->loaded_model.get().value()));

  const Reply reply = send(
      {.body = chat_body(1, kPinnedQwen4), .headers = harness_headers("hermes", kHermesProof)});

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply["x-request-id"], "req-1");
  std::optional<vellumo::testing::RecordedRequest> chat;
  // The engine also records health probes, so the chat request is picked out by its target; if
  // there were several, the last one would be kept.
  for (const auto& recorded : engine_->requests()) {
    if (recorded.target == "/v1/chat/completions") {
      chat = recorded;
    }
  }
  // Fatal, because the next check dereferences the optional.
  ASSERT_TRUE(chat.has_value());
  // The engine receives the digest and not the scope itself, which is the value held in
  // recall_key.
  EXPECT_EQ(chat->headers["x-vellumo-context-scope"], kHermesScopeDigest);
}

}  // namespace
}  // namespace vellumo::chat
