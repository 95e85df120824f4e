#pragma once
// The test engine's state between requests: the scenario, the loading clock, the scripted
// answers taken so far, the slots, the task ids and the engine log. Used only on the io thread
// (the engine runs one), so it needs no lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine_log.h"
#include "scenario.h"

namespace vellumo::fake_engine {

class EngineState {
 public:
  struct Slot {
    bool processing = false;
    std::uint64_t tokens = 0;  // tokens in the slot's cache
  };

  // Marks a slot as processing for its lifetime; when every slot is busy it holds none (the
  // generation runs anyway: this engine does not defer requests).
  class SlotLease {
   public:
    SlotLease(EngineState& state, std::optional<std::size_t> slot);
    SlotLease(SlotLease&& other) noexcept;
    SlotLease& operator=(SlotLease&&) = delete;
    ~SlotLease();

    // The slot held; none when every slot was busy.
    std::optional<std::size_t> slot() const { return slot_; }

   private:
    EngineState* state_;
    std::optional<std::size_t> slot_;
  };

  EngineState(Scenario scenario, EngineLog log);

  const Scenario& scenario() const { return scenario_; }

  // True while every endpoint answers 503 "Loading model": for the scenario's loading time,
  // or for ever with health "loading".
  bool loading() const;

  // Unix seconds when the engine started.
  std::int64_t started_unix() const { return started_unix_; }

  // The next scripted answer; after the last one, the last one again.
  const Answer& next_answer();

  enum class CountRoute { chat, responses };
  // The next scripted answer of a count route, as next_answer(); none when it has no script.
  const CountAnswer* next_count_answer(CountRoute route);

  // The next scripted slot action answer; none once the script is used up (or empty).
  const SlotAnswer* next_slot_answer();

  const std::vector<Slot>& slots() const { return slots_; }
  unsigned busy_slots() const;

  // Tokens cached in slot `id`; 0 for an id the engine does not have.
  std::uint64_t slot_tokens(std::size_t id) const;
  // Sets the tokens of slot `id`; ignored for an id the engine does not have.
  void set_slot_tokens(std::size_t id, std::uint64_t tokens);

  // Takes the first idle slot for a generation that leaves `tokens` tokens in it.
  SlotLease occupy_slot(std::uint64_t tokens);

  // The id of the next generation task: 0, 1, 2, … in order of arrival.
  std::uint64_t next_task_id() { return tasks_started_++; }

  EngineLog& log() { return log_; }

 private:
  Scenario scenario_;
  std::chrono::steady_clock::time_point started_;
  std::int64_t started_unix_;
  std::size_t answers_taken_ = 0;
  std::size_t chat_counts_taken_ = 0;
  std::size_t responses_counts_taken_ = 0;
  std::size_t slot_answers_taken_ = 0;
  std::vector<Slot> slots_;
  std::uint64_t tasks_started_ = 0;
  EngineLog log_;
};

}  // namespace vellumo::fake_engine
