#pragma once
// The table of window commands: each listed command's body and where it runs.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/commands/window_commands.h"

namespace vellumo::core {

// A command body that answers at once: decodes its arguments from `args` (a JSON object with
// camelCase keys) and answers JSON or an error text; an argument it cannot decode is refused
// with invalid_argument_text() before anything changes. Runs on the caller's thread.
using CommandFunction = CommandAnswer (*)(CommandContext& context, const nlohmann::json& args);

// A command body that waits for the network, a process or a long file operation: a coroutine
// run on the async run time (context.runtime), with the same argument rules. It must never
// block its io thread.
using AsyncCommandFunction = boost::asio::awaitable<CommandAnswer> (*)(CommandContext& context,
                                                                       nlohmann::json args);

// Receives a command's answer, exactly once.
using CommandCompletion = std::function<void(CommandAnswer answer)>;

// A fixed list of commands (the 70 window commands unless a test lists its own) and the bodies
// registered for them. Names are matched exactly: byte for byte, case-sensitive, no trimming or
// prefixes; a lookup compares only with the listed names of the same length and allocates
// nothing. Filled once while the host starts, then only read; reading is thread-safe.
class CommandTable {
 public:
  // REQUIRES: the names of `commands` are distinct, and the list outlives the table.
  explicit CommandTable(std::span<const WindowCommand> commands = window_commands);

  // Registers the body of the listed command `name`: one that answers at once for a command
  // listed to run on the main thread (main_thread or dialog), a coroutine for one listed async.
  // A name that is not listed, is listed with the other kind of body, or has a body already is
  // a programming error: throws std::logic_error naming it.
  void add(std::string_view name, CommandFunction body);
  void add(std::string_view name, AsyncCommandFunction body);

  // The listed commands that have a body, in the list's order.
  std::vector<WindowCommand> registered() const;

  // Runs `name` and hands its answer to `done`. A body that answers at once runs on the
  // calling thread, and `done` is called before start() returns; an async body is spawned on
  // the async run time and start() returns at once: `done` is called later on one of its io
  // threads (not at all when the run time stops before the body ends). Errors as invoke().
  // REQUIRES: `context` and what it refers to outlive the body.
  void start(CommandContext& context, std::string_view name, nlohmann::json args,
             CommandCompletion done) const;

  // Runs `name` and waits for its answer, also for an async body (for hosts without an event
  // loop to keep free). Error: the body's text, "Command <name> failed: <what>" when an async
  // body throws, or "Command <name> not found" (the name as given) when the name is not listed
  // or has no body. REQUIRES: not called on an io thread of context.runtime, and the run time
  // runs until the answer comes.
  CommandAnswer invoke(CommandContext& context, std::string_view name,
                       const nlohmann::json& args) const;

 private:
  using Body = std::variant<CommandFunction, AsyncCommandFunction>;

  // The position of `name` in the list; none when it is not listed.
  std::optional<std::size_t> find(std::string_view name) const;
  void add_body(std::string_view name, Body body, bool async);

  std::span<const WindowCommand> commands_;
  std::vector<std::vector<std::size_t>> by_length_;  // positions in commands_, per name length
  std::vector<std::optional<Body>> bodies_;          // parallel to commands_
};

}  // namespace vellumo::core
