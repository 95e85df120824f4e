#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace vellumo::platform {

void pass_standard_stream_bytes_unchanged() {
  // A stream the process was started without (no handle) keeps its mode, silently.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vellumo::platform
