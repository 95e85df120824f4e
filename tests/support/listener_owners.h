#pragma once
// Whether this system's TCP table names the process that owns a listener.

namespace vellumo::testing {

// Linux and Windows name the owner; wine, which runs the Windows build's tests here, answers
// no owner (process id 0) for every listener, so no listener can be shown to be a child's.
bool system_names_listener_owners();

}  // namespace vellumo::testing
