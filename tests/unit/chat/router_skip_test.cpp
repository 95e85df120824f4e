// Why the cognitive router is not asked: the skip codes of decision routing and of the
// long-context shadow consultation, and which requests are shadow candidates.
#include "chat/admission/router_skip.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "chat/intake/agent_request_kind.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;

// The size is 256 * 1024 bytes and the limit is inclusive: a body of 262'144 bytes counts as
// large, one of 262'143 does not. Both the decision cases and the shadow cases sit on this edge,
// so a moved threshold shows up in both tests.
constexpr std::size_t kLongBody = 262'144;

// json::array is spelled out because nlohmann turns a brace list of string-keyed pairs into an
// object; without it a one-element list could change its shape. The image flag is a separate
// field, so the cases that use this body set image_input as well.
const json kImageTurn = {
    {"messages",
     json::array(
         {{{"role", "user"},
           {"content", json::array({{{"type", "image_url"},
                                     {"image_url", {{"url", "data:image/png;base64,AA"}}}}})}}})}};

// Baseline that meets no skip reason when paired with kIdle; the first decision case proves that.
// It leaves body_bytes, image_input and context_prompt_tokens at their defaults, so a case has to
// set what it needs.
ChatRequest loopback_chat() {
  ChatRequest request;
  request.endpoint_kind = core::EndpointKind::chat_completions;
  request.peer_loopback = true;
  request.backend.mode = core::BackendMode::local;
  request.body = {{"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}};
  return request;
}

// The good value of ram_sufficient is true while the other two flags are good at false, so a
// value-initialised MainRuntimeFacts would not describe an idle engine.
constexpr MainRuntimeFacts kIdle{
    .model_loading = false, .ram_sufficient = true, .other_requests_active = false};

// Most cases set more than one reason at once, and the expected code shows which check comes
// first. The order pinned is peer, endpoint, model loading, RAM, busy engine; a large body also
// comes before images. Reordering the checks in decision_skip_code changes the reported code and
// fails here.
TEST(DecisionSkipCode, FirstMatchWins) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; kLongBody and
    // kImageTurn are reachable at namespace scope. A case that captured a local would not convert.
    void (*change)(ChatRequest&, MainRuntimeFacts&);
    // nullopt means that no reason to skip was found.
    std::optional<std::string_view> code;
  };
  const Case cases[] = {
      {"idle loopback chat", [](ChatRequest&, MainRuntimeFacts&) {}, std::nullopt},
      {"another machine before everything",
       [](ChatRequest& r, MainRuntimeFacts& f) {
         // Three reasons hold together here: a remote peer, the responses endpoint and a loading
         // model. The peer check has to answer first.
         r.peer_loopback = false;
         r.endpoint_kind = core::EndpointKind::responses;
         f.model_loading = true;
       },
       "NON_LOOPBACK"},
      {"endpoint before the runtime",
       [](ChatRequest& r, MainRuntimeFacts& f) {
         r.endpoint_kind = core::EndpointKind::completions;
         f.model_loading = true;
       },
       "UNSUPPORTED_ENDPOINT"},
      {"loading before RAM",
       [](ChatRequest&, MainRuntimeFacts& f) {
         f.model_loading = true;
         f.ram_sufficient = false;
       },
       "MAIN_MODEL_LOADING"},
      {"RAM before a busy engine",
       [](ChatRequest&, MainRuntimeFacts& f) {
         f.ram_sufficient = false;
         f.other_requests_active = true;
       },
       "MAIN_RAM_PRIORITY"},
      {"busy local engine",
       [](ChatRequest&, MainRuntimeFacts& f) { f.other_requests_active = true; },
       "MAIN_ENGINE_ACTIVE"},
      {"a busy BrambleDex runner does not count",
       [](ChatRequest& r, MainRuntimeFacts& f) {
         // The same busy flag gives MAIN_ENGINE_ACTIVE in local mode one case earlier; changing
         // just the backend mode removes the reason.
         r.backend.mode = core::BackendMode::brambledex;
         f.other_requests_active = true;
       },
       std::nullopt},
      {"large body before images",
       [](ChatRequest& r, MainRuntimeFacts&) {
         // The size is taken from body_bytes and not measured from the JSON: the body assigned
         // here is tiny, yet the request counts as large.
         r.body_bytes = kLongBody;
         r.image_input = true;
         r.body = kImageTurn;
       },
       "CONTEXT_RECOVERY_PRIORITY"},
      {"one byte less is not large",
       [](ChatRequest& r, MainRuntimeFacts&) { r.body_bytes = kLongBody - 1; },
       std::nullopt},
      {"images in the current turn",
       [](ChatRequest& r, MainRuntimeFacts&) {
         r.image_input = true;
         r.body = kImageTurn;
       },
       "VISION_TURN"},
  };
  for (const Case& c : cases) {
    // Request and facts are rebuilt for each case, so what one case changes cannot reach the next.
    ChatRequest request = loopback_chat();
    MainRuntimeFacts facts = kIdle;
    c.change(request, facts);
    EXPECT_EQ(decision_skip_code(request, facts), c.code) << c.name;
  }
}

// The shadow consultation needs a counted prompt: with 70'000 context tokens an idle engine gives
// no code, while the plain loopback chat without a count gives CONTEXT_RECOVERY_PRIORITY. After
// that the runtime reasons are switched off one by one, which pins the order loading, RAM, busy
// engine.
TEST(ShadowSkipCode, FirstMatchWins) {
  ChatRequest counted = loopback_chat();
  counted.context_prompt_tokens = 70'000;
  EXPECT_EQ(shadow_skip_code(counted, kIdle), std::nullopt);
  EXPECT_EQ(shadow_skip_code(loopback_chat(), kIdle), "CONTEXT_RECOVERY_PRIORITY");
  // All three runtime reasons hold, so the answer shows that loading is looked at first.
  EXPECT_EQ(
      shadow_skip_code(
          counted, {.model_loading = true, .ram_sufficient = false, .other_requests_active = true}),
      "MAIN_MODEL_LOADING");
  EXPECT_EQ(shadow_skip_code(
                counted,
                {.model_loading = false, .ram_sufficient = false, .other_requests_active = true}),
            "MAIN_RAM_PRIORITY");
  // Unlike decision routing, any request in flight keeps the shadow consultation away.
  counted.backend.mode = core::BackendMode::brambledex;
  EXPECT_EQ(
      shadow_skip_code(
          counted, {.model_loading = false, .ram_sufficient = true, .other_requests_active = true}),
      "MAIN_ENGINE_ACTIVE");
}

// A verified "harness-recall" request with a recall key and a body of the threshold size.
ChatRequest shadow_candidate() {
  ChatRequest request = loopback_chat();
  request.verified_local_model = true;
  request.sliding_active = true;
  request.sliding_mode = SlidingMode::harness_recall;
  request.recall_key = std::string(64, 'a');
  // Exactly the threshold, so the "a smaller body" case needs to take off a single byte to lose
  // the candidate.
  request.body_bytes = kLongBody;
  return request;
}

TEST(LongContextShadowCandidate, NeedsEveryCondition) {
  // The unchanged request must qualify first. Otherwise the EXPECT_FALSE checks below could pass
  // because of some condition that was never met.
  EXPECT_TRUE(is_long_context_shadow_candidate(shadow_candidate()));
  struct Case {
    const char* name;
    void (*change)(ChatRequest&);
  };
  // Each entry breaks a single condition and leaves the rest intact, so a failure names the
  // condition that is_long_context_shadow_candidate stopped checking. A new condition needs a
  // value in shadow_candidate and an entry here.
  const Case cases[] = {
      {"images", [](ChatRequest& r) { r.image_input = true; }},
      {"not verified", [](ChatRequest& r) { r.verified_local_model = false; }},
      {"no recall key", [](ChatRequest& r) { r.recall_key.reset(); }},
      {"automatic sliding", [](ChatRequest& r) { r.automatic_sliding = true; }},
      {"not sliding", [](ChatRequest& r) { r.sliding_active = false; }},
      {"another endpoint", [](ChatRequest& r) { r.endpoint_kind = core::EndpointKind::responses; }},
      {"another machine", [](ChatRequest& r) { r.peer_loopback = false; }},
      {"a smaller body", [](ChatRequest& r) { --r.body_bytes; }},
  };
  for (const Case& c : cases) {
    ChatRequest request = shadow_candidate();
    c.change(request);
    EXPECT_FALSE(is_long_context_shadow_candidate(request)) << c.name;
  }
}

}  // namespace
}  // namespace vellumo::chat
