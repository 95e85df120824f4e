#pragma once
// The process's standard output and standard error as byte streams.

namespace vellumo::platform {

// From here on, what the process writes to standard output and standard error reaches them
// byte for byte: Windows' C runtime otherwise writes each line feed as a carriage return and a
// line feed. POSIX streams already pass bytes unchanged. Call before the first write.
void pass_standard_stream_bytes_unchanged();

}  // namespace vellumo::platform
