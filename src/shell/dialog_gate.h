#pragma once
// Holding window commands back while a native dialog is open.
#include <deque>
#include <functional>
#include <memory>

class QObject;

namespace vellumo::shell {

// A dialog runs Qt's nested event loop on the main thread, in which the web channel goes on
// delivering the page's calls. While a dialog is open, the calls that arrive wait, and they
// start in arrival order once the last dialog has closed; answers of commands already running
// and events keep flowing meanwhile. Main thread only.
class DialogGate {
 public:
  // Marks a dialog open for its lifetime. Opening nests: the gate opens again when the last
  // one has gone, and then the waiting work starts from the event loop (not inside the caller
  // of the dialog, which may still be finishing its command).
  class Open {
   public:
    explicit Open(DialogGate& gate);
    ~Open();
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

   private:
    DialogGate& gate_;
  };

  DialogGate();
  ~DialogGate();
  DialogGate(const DialogGate&) = delete;
  DialogGate& operator=(const DialogGate&) = delete;

  // Runs `work` now when no dialog is open and nothing waits; otherwise it waits behind the
  // work that arrived before it.
  void run_or_wait(std::function<void()> work);

 private:
  void start_waiting_work();

  int open_dialogs_ = 0;
  std::deque<std::function<void()>> waiting_;
  // What the start of the waiting work is posted to: posts die with the gate.
  std::unique_ptr<QObject> context_;
};

}  // namespace vellumo::shell
