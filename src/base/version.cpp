/*
 * Hands out VELLUMO_VERSION as a view, without building a string.
 */
#include "base/version.h"

namespace vellumo {

std::string_view app_version() { return VELLUMO_VERSION; }

}  // namespace vellumo
