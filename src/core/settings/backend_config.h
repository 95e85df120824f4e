#pragma once
// Where the gateway forwards inference requests, and the part of it kept across runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellumo::core {

// Where inference goes: the managed engine ("local", or "tandrel2" with the Tandrel² runtime
// block), an outside OpenAI-compatible endpoint ("external"), or one of the maker's own engines
// ("fenn4", "brambledex"). `unknown` stands for any other word (see ConfiguredMode).
enum class BackendMode : std::uint8_t { local, tandrel2, external, fenn4, brambledex, unknown };

// The one name table of the known modes, as they are read and written.
inline constexpr std::array<std::pair<BackendMode, std::string_view>, 5> kBackendModeNames{{
    {BackendMode::local, "local"},
    {BackendMode::tandrel2, "tandrel2"},
    {BackendMode::external, "external"},
    {BackendMode::fenn4, "fenn4"},
    {BackendMode::brambledex, "brambledex"},
}};

// The known mode named `text` (exact match), or unknown.
constexpr BackendMode backend_mode_from_name(std::string_view text) {
  for (const auto& [mode, name] : kBackendModeNames) {
    if (name == text) {
      return mode;
    }
  }
  return BackendMode::unknown;
}

// The name of a known `mode`; empty for unknown.
constexpr std::string_view backend_mode_name(BackendMode mode) {
  for (const auto& [known, name] : kBackendModeNames) {
    if (known == mode) {
      return name;
    }
  }
  return {};
}

// True for the managed-engine modes "local" and "tandrel2".
constexpr bool is_managed_engine_mode(BackendMode mode) {
  return mode == BackendMode::local || mode == BackendMode::tandrel2;
}

// True for the modes whose engine's own /health tells its readiness: the managed-engine modes
// and "fenn4".
constexpr bool probes_engine_health(BackendMode mode) {
  return is_managed_engine_mode(mode) || mode == BackendMode::fenn4;
}

// A mode as configured: a known mode, or a word that names none (kind unknown), kept as it was
// sent so that it is stored and answered unchanged while it routes like no known mode.
class ConfiguredMode {
 public:
  // Implicit: every known mode is a configured one (an unknown kind made so has an empty word).
  ConfiguredMode(BackendMode mode) : kind_(mode) {}

  // The mode `text` names; an unknown word keeps `text`.
  static ConfiguredMode from_text(std::string_view text) {
    ConfiguredMode mode(backend_mode_from_name(text));
    if (mode.kind_ == BackendMode::unknown) {
      mode.unknown_word_ = text;
    }
    return mode;
  }

  BackendMode kind() const { return kind_; }

  // The mode's name, or the unknown word as sent.
  std::string text() const {
    return kind_ == BackendMode::unknown ? unknown_word_ : std::string(backend_mode_name(kind_));
  }

  bool operator==(BackendMode mode) const { return kind_ == mode; }
  bool operator==(const ConfiguredMode&) const = default;

 private:
  BackendMode kind_;
  std::string unknown_word_;  // empty unless kind_ is unknown
};

// The OpenAI-style endpoints the gateway serves under /v1/, with the one name table of their
// paths (the text after "/v1/", also the path forwarded upstream and shown in the log).
enum class EndpointKind : std::uint8_t { chat_completions, completions, responses };

inline constexpr std::array<std::pair<EndpointKind, std::string_view>, 3> kEndpointKindNames{{
    {EndpointKind::chat_completions, "chat/completions"},
    {EndpointKind::completions, "completions"},
    {EndpointKind::responses, "responses"},
}};

// The path text of `kind`.
constexpr std::string_view endpoint_kind_name(EndpointKind kind) {
  for (const auto& [known, name] : kEndpointKindNames) {
    if (known == kind) {
      return name;
    }
  }
  return {};
}

// The fixed routes of the maker's own engines.
inline constexpr std::string_view kBrambleDexBaseUrl = "http://127.0.0.1:51436/v1";
inline constexpr std::string_view kBrambleDexModel = "brambledex-lab";
inline constexpr std::string_view kFenn4BaseUrl = "http://127.0.0.1:8132/v1";
inline constexpr std::string_view kFenn4Model = "fenn4_120b";

// The backend in force. One lives in RuntimeState behind its own read-write lock ("Config lock
// failed"); everyone else works on copies and replaces it whole. JSON keys, in this order:
// "mode", "baseUrl", "apiKey", "model", "llamaServerPath".
struct BackendConfig {
  ConfiguredMode mode = BackendMode::tandrel2;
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
  ConfiguredMode mode = BackendMode::unknown;
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> runtime_selection_version;  // absent or null: none

  bool operator==(const SavedBackendRoute&) const = default;
};

}  // namespace vellumo::core
