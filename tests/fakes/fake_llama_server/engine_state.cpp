/*
 * Holds what the engine remembers from one request to the next: how far each answer script has
 * been used and which slots are busy. Request handlers draw answers through counters that only
 * move forward, so the order of requests decides who gets which answer. A generation takes a slot
 * through occupy_slot, and the returned lease frees it when destroyed.
 */
#include "engine_state.h"

#include <algorithm>

namespace vellumo::fake_engine {

namespace {

// The script's entry for the next call, the last one repeating. REQUIRES: a non-empty script.
template <class Entry>
const Entry& take_in_order(const std::vector<Entry>& script, std::size_t& taken) {
  // A script of two entries yields indexes 0, 1, 1, 1 and so on; on an empty one, size() - 1 would
  // wrap round.
  const std::size_t index = std::min(taken, script.size() - 1);
  ++taken;
  return script[index];
}

}  // namespace

EngineState::SlotLease::SlotLease(EngineState& state, std::optional<std::size_t> slot)
    : state_(&state), slot_(slot) {}

// The source must give up its slot: a plain copy of the optional would let both destructors run
// the release, freeing a slot that may have been taken again.
EngineState::SlotLease::SlotLease(SlotLease&& other) noexcept
    : state_(other.state_), slot_(std::exchange(other.slot_, std::nullopt)) {}

EngineState::SlotLease::~SlotLease() {
  // Only the busy mark is cleared; the token count stays, as the slot's cache outlives the
  // generation.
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

const Answer& EngineState::next_answer() { return take_in_order(scenario_.answers, answers_taken_); }

const CountAnswer* EngineState::next_count_answer(CountRoute route) {
  const bool chat = route == CountRoute::chat;
  const auto& script = chat ? scenario_.chat_count_answers : scenario_.responses_count_answers;
  if (script.empty()) return nullptr;
  return &take_in_order(script, chat ? chat_counts_taken_ : responses_counts_taken_);
}

// Unlike the other scripts this one does not repeat its last entry, so callers must handle null.
const SlotAnswer* EngineState::next_slot_answer() {
  if (slot_answers_taken_ >= scenario_.slot_answers.size()) return nullptr;
  return &scenario_.slot_answers[slot_answers_taken_++];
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
