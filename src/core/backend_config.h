#pragma once
// Where the gateway forwards inference requests, and the part of it kept across runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::core {

// The fixed routes of the maker's own engines.
inline constexpr std::string_view kBrambleDexMode = "brambledex";
inline constexpr std::string_view kBrambleDexBaseUrl = "http://127.0.0.1:51436/v1";
inline constexpr std::string_view kBrambleDexModel = "brambledex-lab";
inline constexpr std::string_view kFenn4Mode = "fenn4";
inline constexpr std::string_view kFenn4BaseUrl = "http://127.0.0.1:8132/v1";
inline constexpr std::string_view kFenn4Model = "fenn4_120b";

// The backend in force. One lives in RuntimeState behind its own read-write lock ("Config lock
// failed"); everyone else works on copies and replaces it whole. JSON keys, in this order:
// "mode", "baseUrl", "apiKey", "model", "llamaServerPath".
struct BackendConfig {
  // "local", "tandrel2", "external", "fenn4" or "brambledex"; other words are kept as sent.
  std::string mode = "tandrel2";
  // OpenAI-compatible base URL, ending before the endpoint path.
  std::string base_url = "http://127.0.0.1:11436/v1";
  // Key for an outside endpoint; held in memory only, never stored or answered.
  std::string api_key;
  // Model id sent upstream.
  std::string model = "local-model";
  // llama-server chosen in the window; memory only.
  std::string llama_server_path;

  bool operator==(const BackendConfig&) const = default;
};

// The route saved in backend-route.json. JSON keys, in this order: "mode", "baseUrl", "model",
// "runtimeSelectionVersion". It never holds the API key or the llama-server path.
struct SavedBackendRoute {
  std::string mode;
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> runtime_selection_version;  // absent or null: none

  bool operator==(const SavedBackendRoute&) const = default;
};

}  // namespace vellumo::core
