#pragma once
// The window commands of every subsystem, registered in one table.
#include "core/commands/command_table.h"

namespace vellumo::app {

// The table of the window commands (core::window_commands) with a body for every command whose
// subsystem is built; the others answer "Command <name> not found" until theirs registers a
// row here. Each body runs where its kind in that list says: on the main thread, behind the
// dialog gate, or on the async run time.
core::CommandTable build_command_table();

}  // namespace vellumo::app
