#include "engine_state.h"

#include <algorithm>

namespace vellumo::fake_engine {

EngineState::SlotLease::SlotLease(EngineState& state, std::optional<std::size_t> slot)
    : state_(&state), slot_(slot) {}

EngineState::SlotLease::SlotLease(SlotLease&& other) noexcept
    : state_(other.state_), slot_(std::exchange(other.slot_, std::nullopt)) {}

EngineState::SlotLease::~SlotLease() {
  if (slot_) state_->slots_[*slot_].processing = false;
}

EngineState::EngineState(Scenario scenario, EngineLog log)
    : scenario_(std::move(scenario)),
      started_(std::chrono::steady_clock::now()),
      started_unix_(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()),
      slots_(scenario_.slots),
      log_(std::move(log)) {}

bool EngineState::loading() const {
  return scenario_.health.kind == HealthSetting::Kind::loading ||
         std::chrono::steady_clock::now() - started_ < scenario_.loading;
}

const Answer& EngineState::next_answer() {
  const std::size_t index = std::min(answers_taken_, scenario_.answers.size() - 1);
  ++answers_taken_;
  return scenario_.answers[index];
}

unsigned EngineState::busy_slots() const {
  return static_cast<unsigned>(
      std::ranges::count_if(slots_, [](const Slot& slot) { return slot.processing; }));
}

std::uint64_t EngineState::slot_tokens(std::size_t id) const {
  return id < slots_.size() ? slots_[id].tokens : 0;
}

void EngineState::set_slot_tokens(std::size_t id, std::uint64_t tokens) {
  if (id < slots_.size()) slots_[id].tokens = tokens;
}

EngineState::SlotLease EngineState::occupy_slot(std::uint64_t tokens) {
  const auto idle = std::ranges::find_if(slots_, [](const Slot& slot) { return !slot.processing; });
  if (idle == slots_.end()) return SlotLease(*this, std::nullopt);
  idle->processing = true;
  idle->tokens = tokens;
  return SlotLease(*this, static_cast<std::size_t>(idle - slots_.begin()));
}

}  // namespace vellumo::fake_engine
