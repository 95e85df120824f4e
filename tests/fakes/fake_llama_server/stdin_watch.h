#pragma once
// Ends the engine when its standard input reaches end of file, so that an engine whose parent
// died (closing the pipe) does not outlive it.
#include "asio_net.h"

namespace vellumo::fake_engine {

// Reads and discards standard input; at end of file (or a read error) stops `io`.
net::awaitable<void> stop_at_stdin_eof(net::io_context& io);

}  // namespace vellumo::fake_engine
