#include "shell/dialog_gate.h"

#include <utility>

#include <QObject>
#include <QTimer>

namespace vellumo::shell {

DialogGate::Open::Open(DialogGate& gate) : gate_(gate) { ++gate_.open_dialogs_; }

DialogGate::Open::~Open() {
  if (--gate_.open_dialogs_ == 0 && !gate_.waiting_.empty()) {
    QTimer::singleShot(0, gate_.context_.get(), [gate = &gate_] { gate->start_waiting_work(); });
  }
}

DialogGate::DialogGate() : context_(std::make_unique<QObject>()) {}

DialogGate::~DialogGate() = default;

void DialogGate::run_or_wait(std::function<void()> work) {
  if (open_dialogs_ > 0 || !waiting_.empty()) {
    waiting_.push_back(std::move(work));
    return;
  }
  work();
}

// A piece of work may open a dialog itself; what is still waiting then waits for that one, and
// its closing posts the rest.
void DialogGate::start_waiting_work() {
  while (open_dialogs_ == 0 && !waiting_.empty()) {
    std::function<void()> work = std::move(waiting_.front());
    waiting_.pop_front();
    work();
  }
}

}  // namespace vellumo::shell
