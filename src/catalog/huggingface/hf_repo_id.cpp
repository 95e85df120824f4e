/*
 * Splits a repository id at its first slash and holds both halves to one shared rule; a revision
 * is tested by length and digits alone. The tests are plain byte comparisons that ignore the
 * locale, and an accepted id is handed back as views into the caller's text.
 */
#include "catalog/huggingface/hf_repo_id.h"

#include <algorithm>

namespace vellumo::catalog {

namespace {

constexpr std::size_t kMaxRepoPartBytes = 119;
constexpr std::size_t kRevisionDigits = 40;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_repo_part_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A space at the end is refused by the character rule already.
bool is_repo_part(std::string_view part) {
  // The empty test has to come first, because back() on an empty view is undefined.
  return !part.empty() && part.size() <= kMaxRepoPartBytes && part != "." && part != ".." &&
         part.back() != '.' && std::ranges::all_of(part, is_repo_part_char);
}

}  // namespace

Result<HfRepoId> validate_hf_repo_id(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) {
    return fail("Repo must look like owner/model-name");
  }
  // For "a/b/c" the name is "b/c", whose slash then fails the character rule; "a/" gives an empty
  // name, which is refused as well.
  const HfRepoId id{.owner = repo.substr(0, slash), .name = repo.substr(slash + 1)};
  if (!is_repo_part(id.owner) || !is_repo_part(id.name)) {
    return fail("Invalid Hugging Face repository ID");
  }
  return id;
}

bool is_hf_revision(std::string_view revision) {
  return revision.size() == kRevisionDigits && std::ranges::all_of(revision, is_hex_digit);
}

Result<void> check_hf_revision(std::string_view revision) {
  if (!is_hf_revision(revision)) {
    return fail("Invalid Hugging Face revision");
  }
  return {};
}

}  // namespace vellumo::catalog
