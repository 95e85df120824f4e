#pragma once
// The shell's own operations that a window's page may call. The program's window commands are
// not among them: every page call of a command goes to the command table unchecked.
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::shell {

enum class ShellOperation {
  event_listen,    // subscribe the page to an event the core sends
  event_unlisten,  // drop such a subscription
};

struct Grant {
  std::string window;  // the label of the window whose page is granted the operation
  ShellOperation operation;
};

// A fixed grant table. Immutable; any thread.
class PageGrants {
 public:
  explicit PageGrants(std::vector<Grant> grants);

  // Whether the page of the window labelled `window` may call `operation`.
  bool allows(std::string_view window, ShellOperation operation) const;

 private:
  std::vector<Grant> grants_;
};

// The program's grants: the page of window "main" may subscribe to events and drop its
// subscriptions; nothing else of the shell is granted to any page.
PageGrants page_grants();

}  // namespace vellumo::shell
