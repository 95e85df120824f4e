/*
 * Answers the Linux x64 table as the platform of this build.
 */
#include "catalog/runtime_platform.h"

namespace vellumo::catalog {

const RuntimePlatform& this_runtime_platform() { return kLinuxX64Runtime; }

}  // namespace vellumo::catalog
