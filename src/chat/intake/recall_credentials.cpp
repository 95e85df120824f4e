/*
 * Matches a sliding request's mode to the credential it needs, and either stores the result in the
 * request or returns a refusal. check_recall_credentials dispatches to one function per recall
 * mode, and each sets recall_key only after its own checks have passed. The harness path also
 * checks an optional output intent against the same identity as the session proof.
 * is_verified_local_model answers a question the harness path depends on: it reads the answer from
 * request.verified_local_model, which must be set beforehand.
 */
#include "chat/intake/recall_credentials.h"

#include <array>
#include <utility>

#include "agents/disk_recall_key.h"
#include "agents/harness_proof.h"
#include "agents/harness_scope.h"
#include "agents/opencode_recall_scope.h"
#include "core/model_id.h"
#include "chat/gateway_error.h"
#include "chat/gates/local_model_check.h"
#include "agents/request_header_text.h"
#include "chat/intake/request_inspection.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kPinnedQwen4 = agents::kFixedLocalModelFileName;
constexpr std::string_view kNeedsVerifiedModel =
    "Coding harness recall requires the active verified local model";

// An empty optional equals no text, so a request without a model is not pinned.
bool is_pinned_qwen4(std::optional<std::string_view> model) { return model == kPinnedQwen4; }

// A model id a client may name that is not the pinned Qwen4 file.
bool names_other_valid_model(std::optional<std::string_view> model) {
  return model && core::validate_model_id(*model) && !is_pinned_qwen4(model);
}

StageResult<> refuse_with(const ChatRequest& request, http::status status, std::string text) {
  return std::unexpected(refuse(request.request_id, status, std::move(text)));
}

StageResult<> take_disk_recall_key(ChatRequest& request) {
  auto key = agents::readable_header(request.headers, "x-vellumo-recall-key");
  // The digest only tests the key here; recall_key receives the key as the client sent it. A
  // missing key and a rejected one get the same refusal.
  if (!disk_recall_digest_of(key)) {
    return refuse_with(request, http::status::bad_request,
                       "Disk recall requires a unique per-conversation 64-hex capability");
  }
  request.recall_key = std::move(key);
  return {};
}

// The one conversation identity that OpenCode's identity headers agree on.
std::optional<std::string> opencode_conversation_identity(const ChatRequest& request) {
  constexpr std::array<std::string_view, 3> kIdentityHeaders{
      "x-opencode-session-id", "x-session-id", "x-conversation-id"};
  // Holds the last value seen, which equals every earlier one because a difference ends the loop.
  // With "a" in the first header and "a" in the third the result is "a"; with "a" and "b" there is
  // none.
  std::optional<std::string> identity;
  for (const std::string_view name : kIdentityHeaders) {
    auto value = agents::readable_header(request.headers, name);
    if (!value) {
      continue;
    }
    // A conflict gives none, just as no header at all does, which is why the caller's refusal text
    // names both cases.
    if (identity && *identity != *value) {
      return std::nullopt;
    }
    identity = std::move(value);
  }
  return identity;
}

StageResult<> take_opencode_recall_scope(ChatRequest& request) {
  // A body without a model is refused here too, since the pinned model must be named outright.
  if (!request.peer_loopback || !is_pinned_qwen4(body_model(request.body))) {
    return refuse_with(request, http::status::forbidden,
                       "OpenCode recall requires the local Qwen4 profile");
  }
  const auto identity = opencode_conversation_identity(request);
  if (!identity) {
    return refuse_with(request, http::status::bad_request,
                       "Missing or conflicting conversation identity");
  }
  const auto credential = agents::readable_header(request.headers, "x-vellumo-recall-client");
  // A missing credential goes on as empty text, so the derivation decides about it and any error
  // it gives becomes the text of the 403.
  auto scope = agents::derive_opencode_recall_scope(credential.value_or(""), *identity);
  if (!scope) {
    return refuse_with(request, http::status::forbidden, std::move(scope.error()));
  }
  request.recall_key = std::move(*scope);
  return {};
}

// What an enrolled harness claims about its session.
struct HarnessIdentity {
  std::string harness;
  std::string session_id;
  std::string model;  // the proof's model
};

// The declared output size, when the harness sent one with its proof.
StageResult<> take_output_intent(ChatRequest& request, const HarnessIdentity& identity) {
  // Either header alone counts as a declaration, so a half-sent pair is answered with 400 below
  // instead of being silently ignored.
  const bool declared = request.headers.count("x-vellumo-output-intent") != 0 ||
                        request.headers.count("x-vellumo-output-proof") != 0;
  if (!declared) {
    return {};
  }
  // unique_header_text gives none for a repeated header, so two intents or two proofs are refused
  // and neither is picked.
  const auto intent = unique_header_text(request.headers, "x-vellumo-output-intent");
  const auto proof = unique_header_text(request.headers, "x-vellumo-output-proof");
  if (!intent || !proof) {
    return refuse_with(request, http::status::bad_request,
                       "Missing or ambiguous harness output intent");
  }
  // The intent is verified together with harness, session and model; take_harness_scope calls this
  // only after the session proof has held for those same three values.
  auto verified = agents::verify_output_intent_proof(identity.harness, identity.session_id,
                                                     identity.model, *intent, *proof);
  if (!verified) {
    return refuse_with(request, http::status::forbidden, std::move(verified.error()));
  }
  request.output_intent = *verified;
  return {};
}

StageResult<> take_harness_scope(ChatRequest& request) {
  const auto harness = unique_header_text(request.headers, "x-vellumo-harness");
  const auto session_id = unique_header_text(request.headers, "x-vellumo-session-id");
  const auto proof = unique_header_text(request.headers, "x-vellumo-session-proof");
  if (!harness || !session_id || !proof) {
    return refuse_with(request, http::status::bad_request,
                       "Missing or ambiguous coding harness identity");
  }
  // A verified model other than the pinned one is open to this single harness name. On the pinned
  // model any harness name goes on to the proof check.
  if (request.verified_local_model && *harness != "deepseek-harness") {
    return refuse_with(request, http::status::forbidden,
                       "Dynamic model recall requires an enrolled DeepSeek Harness");
  }
  // The proof is checked against this model text, so it has to be the one the request body names.
  const HarnessIdentity identity{
      .harness = *harness,
      .session_id = *session_id,
      .model = std::string(body_model(request.body).value_or(kPinnedQwen4))};
  auto scope = agents::verify_harness_proof(identity.harness, identity.session_id,
                                            identity.model, *proof);
  if (!scope) {
    return refuse_with(request, http::status::forbidden, std::move(scope.error()));
  }
  // Runs before recall_key is set, so a request refused for its output intent never gets a recall
  // scope.
  if (auto intent = take_output_intent(request, identity); !intent) {
    return intent;
  }
  request.recall_key = std::move(*scope);
  return {};
}

// Why a harness-recall request on a model that is neither verified nor pinned cannot go on.
StageResult<> refuse_unverified_model(const ChatRequest& request) {
  const auto model = body_model(request.body);
  // The order of the cases decides the answer: nothing loaded gives 503 even for a request with
  // images, and 415 is reached only once a model is loaded. A missing or invalid model id skips
  // both and ends at the general 403. The relaxed load is enough because the value only picks the
  // refusal.
  if (request.state->model_loaded.load(std::memory_order_relaxed) == 0 &&
      names_other_valid_model(model)) {
    return refuse_with(request, http::status::service_unavailable,
                       "Local model is not ready; start or finish loading the selected model "
                       "and retry");
  }
  if (request.image_input && !request.vision_capable && names_other_valid_model(model)) {
    return refuse_with(request, http::status::unsupported_media_type,
                       "The active local model does not accept image input (no vision "
                       "projector). Start a text-only conversation, switch to a vision-capable "
                       "model, or enable External Vision.");
  }
  return refuse_with(request, http::status::forbidden, std::string(kNeedsVerifiedModel));
}

StageResult<> take_harness_recall_credential(ChatRequest& request) {
  // Tested before the model, so a remote peer gets the same general refusal whatever it names and
  // learns nothing of the engine's loading state.
  if (!request.peer_loopback) {
    return refuse_with(request, http::status::forbidden, std::string(kNeedsVerifiedModel));
  }
  // Either condition is enough: the flag covers the loaded model under another id, the name covers
  // the pinned file.
  if (request.verified_local_model || is_pinned_qwen4(body_model(request.body))) {
    return take_harness_scope(request);
  }
  return refuse_unverified_model(request);
}

}  // namespace

std::optional<std::string> disk_recall_digest_of(std::optional<std::string_view> key) {
  if (!key) {
    return std::nullopt;
  }
  auto digest = agents::disk_recall_key_digest(*key);
  if (!digest) {
    return std::nullopt;
  }
  return std::move(*digest);
}

bool is_verified_local_model(const ChatRequest& request, std::optional<SlidingMode> mode) {
  // An absent mode differs from harness_recall and so gives false. These tests need only the
  // request, and they spare the model lookup for requests that cannot qualify.
  if (mode != SlidingMode::harness_recall || !request.peer_loopback ||
      (request.image_input && !request.vision_capable)) {
    return false;
  }
  const auto model = body_model(request.body);
  // names_other_valid_model must come first: it is false for an absent model, which keeps *model
  // from being read when there is none.
  return names_other_valid_model(model) && local_model_matches(*request.state, *model);
}

StageResult<> check_recall_credentials(ChatRequest& request, std::optional<SlidingMode> mode) {
  if (!request.sliding_active || !mode) {
    return {};
  }
  // Every mode is listed and there is no default, so a compiler that warns about unhandled
  // enumerators points here when a mode is added.
  switch (*mode) {
    case SlidingMode::disk_recall:
      return take_disk_recall_key(request);
    case SlidingMode::opencode_recall:
      return take_opencode_recall_scope(request);
    case SlidingMode::harness_recall:
      return take_harness_recall_credential(request);
    case SlidingMode::archive:
    case SlidingMode::adaptive:
    case SlidingMode::recall:
      break;
  }
  return {};
}

}  // namespace vellumo::chat
