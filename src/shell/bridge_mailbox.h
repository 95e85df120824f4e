#pragma once
// The way from any thread to the window bridge on the main thread.
#include <functional>

#include "base/guarded.h"

namespace vellumo::shell {

class WindowBridge;

// Queues work for the bridge: post() may be called from any thread, and the work runs on the
// bridge's (main) thread in posting order. Once the bridge has detached the mailbox, or is
// gone before queued work runs, the work is dropped unrun. Shared by whoever posts; the
// bridge owns the one it detaches.
class BridgeMailbox {
 public:
  explicit BridgeMailbox(WindowBridge* bridge);

  // Queues `work` to run on the main thread with the bridge; dropped after detach().
  void post(std::function<void(WindowBridge&)> work);

  // Stops delivery; once it returns no other thread is posting to the bridge. Called on the
  // main thread by the bridge's destructor.
  void detach();

 private:
  // Null once detached. Posting happens under the lock, so nothing is ever posted to a
  // destroyed bridge, and posts from concurrent threads keep the order they took the lock in.
  Guarded<WindowBridge*> bridge_;
};

}  // namespace vellumo::shell
