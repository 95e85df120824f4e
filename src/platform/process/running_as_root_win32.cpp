#include "platform/process/running_as_root.h"

namespace vellumo::platform {

bool running_as_root() { return false; }

}  // namespace vellumo::platform
