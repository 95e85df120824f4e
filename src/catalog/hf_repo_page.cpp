/*
 * Checks a repository name and sends its page address to the system's browser. hf_open_repo_page()
 * builds the address after is_openable_hf_repo_id() has accepted the name, and turns the opener's
 * failure into the command's error text.
 */
#include "catalog/hf_repo_page.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/json_strict.h"

namespace vellumo::catalog {

namespace {

constexpr std::size_t kMaxPieceBytes = 96;

bool is_piece_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// An owner or a name: bytes of the allowed set, and never a folder step of its own.
bool is_repo_piece(std::string_view piece) {
  return !piece.empty() && piece.size() <= kMaxPieceBytes && piece != "." && piece != ".." &&
         std::ranges::all_of(piece, is_piece_byte);
}

}  // namespace

bool is_openable_hf_repo_id(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // A second slash lands in the name part and is refused there: "a/b/c" splits into "a" and "b/c".
  return is_repo_piece(repo.substr(0, slash)) && is_repo_piece(repo.substr(slash + 1));
}

core::CommandAnswer hf_open_repo_page(core::BrowserOpener& browser, const nlohmann::json& args) {
  const auto repo = core::command_argument(args, "hf_open_repo_page", "repo", json_as<std::string>);
  if (!repo) return fail(repo.error());
  if (!is_openable_hf_repo_id(*repo)) return fail("Invalid Hugging Face repository ID.");
  // The accepted bytes need no percent-encoding in a URL path, so the name is appended as it is.
  std::string url(kHfWebRoot);
  url += '/';
  url += *repo;
  auto opened = browser.open(url);
  if (!opened) {
    const auto& error = opened.error();
    if (error.shell_code) {
      return fail(
          fmt::format("Windows could not open the system browser (code {}).", *error.shell_code));
    }
    return fail(error.reason);
  }
  // JSON null is the success answer.
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellumo::catalog
