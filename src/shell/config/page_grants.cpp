/*
 * Answers permission questions by searching a fixed list; whatever has no entry is refused.
 */
#include "shell/config/page_grants.h"

#include <algorithm>
#include <utility>

namespace vellumo::shell {

PageGrants::PageGrants(std::vector<Grant> grants) : grants_(std::move(grants)) {}

// Both parts must match in the same entry, and labels are compared with case.
bool PageGrants::allows(std::string_view window, ShellOperation operation) const {
  return std::ranges::any_of(grants_, [&](const Grant& grant) {
    return grant.window == window && grant.operation == operation;
  });
}

PageGrants page_grants() {
  return PageGrants(
      {{"main", ShellOperation::event_listen}, {"main", ShellOperation::event_unlisten}});
}

}  // namespace vellumo::shell
