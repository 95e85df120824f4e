/*
 * Looks a command up by name, runs its body and delivers the answer through a callback. The
 * constructor indexes the fixed list, add() then fills the slot at a command's position, and
 * start() picks the way to run from the kind of body held there. invoke() is start() plus a wait,
 * so both give the same answers and errors.
 */
#include "core/commands/command_table.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <stdexcept>
#include <utility>

namespace vellumo::core {

namespace {

// The answer of an async body that let `error` escape.
CommandAnswer failed_command(std::string_view name, const std::exception_ptr& error) {
  return fail("Command " + std::string(name) + " failed: " + exception_text(error));
}

CommandAnswer not_found(std::string_view name) {
  return fail("Command " + std::string(name) + " not found");
}

}  // namespace

CommandTable::CommandTable(std::span<const WindowCommand> commands)
    : commands_(commands), bodies_(commands.size()) {
  // Groups positions by name length, with one bucket more than the longest name: a list holding
  // only the 15-byte "get_app_version" gives 16 buckets, and position 0 goes into bucket 15.
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    const std::size_t length = commands_[i].name.size();
    if (by_length_.size() <= length) by_length_.resize(length + 1);
    by_length_[length].push_back(i);
  }
}

std::optional<std::size_t> CommandTable::find(std::string_view name) const {
  // A name longer than every listed one has no bucket, so it must be turned away before the index
  // below.
  if (name.size() >= by_length_.size()) return std::nullopt;
  for (const std::size_t i : by_length_[name.size()]) {
    if (commands_[i].name == name) return i;
  }
  return std::nullopt;
}

void CommandTable::add_body(std::string_view name, Body body, bool async) {
  const auto at = find(name);
  if (!at) throw std::logic_error("Command " + std::string(name) + " is not a window command");
  // The kind in the list and the type of the body must agree, because start() goes by the body's
  // type alone.
  if ((commands_[*at].kind == CommandKind::async) != async) {
    throw std::logic_error("Command " + std::string(name) + " is listed with another kind");
  }
  if (bodies_[*at]) throw std::logic_error("Command " + std::string(name) + " has a body already");
  bodies_[*at] = body;
}

void CommandTable::add(std::string_view name, CommandFunction body) { add_body(name, body, false); }

void CommandTable::add(std::string_view name, AsyncCommandFunction body) {
  add_body(name, body, true);
}

std::vector<WindowCommand> CommandTable::registered() const {
  std::vector<WindowCommand> listed;
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    if (bodies_[i]) listed.push_back(commands_[i]);
  }
  return listed;
}

void CommandTable::start(CommandContext& context, std::string_view name, nlohmann::json args,
                         CommandCompletion done) const {
  const auto at = find(name);
  // An unlisted name and a listed one without a body get the same answer, on the calling thread.
  if (!at || !bodies_[*at]) {
    done(not_found(name));
    return;
  }
  if (const auto* body = std::get_if<CommandFunction>(&*bodies_[*at])) {
    done((*body)(context, args));
    return;
  }
  const auto body = std::get<AsyncCommandFunction>(*bodies_[*at]);
  boost::asio::co_spawn(context.runtime.executor(), body(context, std::move(args)),
                        [name = commands_[*at].name, done = std::move(done)](
                            std::exception_ptr error, CommandAnswer answer) {
                          done(error ? failed_command(name, error) : std::move(answer));
                        });
}

CommandAnswer CommandTable::invoke(CommandContext& context, std::string_view name,
                                   const nlohmann::json& args) const {
  // The handler refers to this local promise, which is sound because get() does not return before
  // the answer is set. A body that answers at once has set it before start() returns, so get()
  // then does not wait.
  std::promise<CommandAnswer> answer;
  auto answered = answer.get_future();
  start(context, name, args,
        [&answer](CommandAnswer result) { answer.set_value(std::move(result)); });
  return answered.get();
}

}  // namespace vellumo::core
