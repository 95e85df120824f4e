#pragma once
// Which coding client sent a request, from its x-vellumo-harness and User-Agent headers.
#include <cstdint>
#include <optional>
#include <string_view>

#include "agents/request_header_text.h"

namespace vellumo::agents {

// The kind of calling client. Only the first three can be declared in x-vellumo-harness, and
// only they can enroll for harness proofs.
enum class ClientHarness : std::uint8_t {
  deepseek_harness,  // "deepseek-harness"
  hermes,            // "hermes"
  opencode,          // "opencode"
  hindsight,         // "hindsight": recognised by its user agent only
  curl,              // "curl": recognised by its user agent only
  other,             // "other": any other readable user agent
  unknown,           // "unknown": no readable user agent and no recognised harness header
};

// The kind's name as written in logs and key file names, e.g. "deepseek-harness".
std::string_view client_harness_name(ClientHarness harness);

// The harness that `name` names when it is exactly, byte for byte, "deepseek-harness", "hermes"
// or "opencode"; none for every other text (other case, white space, other kinds, paths).
// This is the allow-list for names that come from a request header.
std::optional<ClientHarness> enrollable_harness(std::string_view name);

// The calling client. A user agent containing "deepseek-harness" (in any letter case) wins;
// then a harness header naming one of the enrollable harnesses exactly; then, when there is a
// readable user agent, the first of "opencode", "hermes", "hindsight", "curl" it contains
// (letter case ignored), else "other"; without a readable user agent, "unknown". Headers that
// are not readable (see readable_header) count as absent. Pure; any thread.
ClientHarness detect_client_harness(const RequestHeaders& headers);

}  // namespace vellumo::agents
