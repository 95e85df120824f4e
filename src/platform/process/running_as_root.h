#pragma once

namespace vellumo::platform {

// Whether this process runs with the superuser's rights: an effective user id of 0 on POSIX.
// Windows answers false: its browser engine does not refuse an elevated process.
bool running_as_root();

}  // namespace vellumo::platform
