#include "platform/process/running_as_root.h"

#include <unistd.h>

namespace vellumo::platform {

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace vellumo::platform
