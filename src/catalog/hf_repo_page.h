#pragma once
// hf_open_repo_page: a Hugging Face repository's page in the system's browser.
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/browser_opener.h"
#include "core/commands/command_body.h"

namespace vellumo::catalog {

// The web root of the Hugging Face Hub, which repository pages lie under.
inline constexpr std::string_view kHfWebRoot = "https://huggingface.co";

// Whether `repo` is "<owner>/<name>" as the page opener takes it: exactly one "/", each side 1
// to 96 bytes of ASCII letters, digits, ".", "-" and "_", and neither side "." or "..". Nothing
// is trimmed. Pure.
bool is_openable_hf_repo_id(std::string_view repo);

// hf_open_repo_page {repo: string}: opens "<kHfWebRoot>/<repo>" with `browser` and answers null.
// Errors: "Invalid Hugging Face repository ID." (is_openable_hf_repo_id fails; nothing is
// opened); "Windows could not open the system browser (code <n>)." with the shell's answer
// where Windows refused the address, the opener's own reason elsewhere; the argument refusal.
// Waits only for the system to take the address.
core::CommandAnswer hf_open_repo_page(core::BrowserOpener& browser, const nlohmann::json& args);

}  // namespace vellumo::catalog
