#include "platform/standard_streams.h"

namespace vellumo::platform {

void pass_standard_stream_bytes_unchanged() {}

}  // namespace vellumo::platform
