/*
 * Narrows a general scripted HTTP server to the two routes of a vision endpoint, chat completions
 * and the model list. Each scripting, holding and releasing call passes on the verb and path of
 * its route, and the server underneath does the listening, recording and answering.
 */
#include "fakes/fake_vision_provider.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace vellumo::testing {

namespace http = boost::beast::http;

namespace {

// Both paths include the "/v1" that base_url() ends with: a client that appends "/models" to the
// base URL asks for kModelsPath.
constexpr const char* kChatPath = "/v1/chat/completions";
constexpr const char* kModelsPath = "/v1/models";

// Scripts are keyed by verb and path together, so these keys must match those used by the script
// and hold calls below.
ScriptedHttpServer::Scripts default_scripts() {
  return {{{http::verb::post, kChatPath}, {chat_reply("A red square.")}},
          {{http::verb::get, kModelsPath},
           {model_list(nlohmann::json::array({{{"id", "qwen2.5-vl-7b"}, {"object", "model"}},
                                              {{"id", "text-only-8b"}, {"object", "model"}}}))}}};
}

}  // namespace

FakeVisionProvider::FakeVisionProvider() : server_(default_scripts()) {}

std::string FakeVisionProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/v1";
}

void FakeVisionProvider::script_chat(std::vector<ScriptedAnswer> answers) {
  server_.script(http::verb::post, kChatPath, std::move(answers));
}

void FakeVisionProvider::script_models(std::vector<ScriptedAnswer> answers) {
  server_.script(http::verb::get, kModelsPath, std::move(answers));
}

void FakeVisionProvider::hold_chat() { server_.hold(http::verb::post, kChatPath); }

void FakeVisionProvider::release_chat() { server_.release(http::verb::post, kChatPath); }

void FakeVisionProvider::hold_models() { server_.hold(http::verb::get, kModelsPath); }

void FakeVisionProvider::release_models() { server_.release(http::verb::get, kModelsPath); }

}  // namespace vellumo::testing
