#include "chat/relay/relay_event.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json_input.h"

namespace vellumo::chat {

namespace {

constexpr std::array<std::string_view, 7> kEventMembers = {
    "choices", "type", "delta", "usage", "timings", "error", "vellumo_metrics"};
constexpr std::array<std::string_view, 5> kChoiceMembers = {"delta", "message", "text", "index",
                                                            "finish_reason"};

bool listed(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A JsonInputReader that drops the members nobody reads: their events are swallowed, so no
// value of them is built, while the parser still checks their text. Nesting inside a dropped
// member is counted here, since the base reader never sees it.
class RelayEventReader : public JsonInputReader {
 public:
  explicit RelayEventReader(nlohmann::json& result) : JsonInputReader(result) {
    scopes_.reserve(8);
  }

  bool null() { return skipping_ ? end_scalar() : JsonInputReader::null(); }
  bool boolean(bool value) { return skipping_ ? end_scalar() : JsonInputReader::boolean(value); }
  bool number_integer(std::int64_t value) {
    return skipping_ ? end_scalar() : JsonInputReader::number_integer(value);
  }
  bool number_unsigned(std::uint64_t value) {
    return skipping_ ? end_scalar() : JsonInputReader::number_unsigned(value);
  }
  bool number_float(double value, const std::string& text) {
    return skipping_ ? end_scalar() : JsonInputReader::number_float(value, text);
  }
  bool string(std::string& value) {
    return skipping_ ? end_scalar() : JsonInputReader::string(value);
  }
  bool binary(nlohmann::json::binary_t& value) {
    return skipping_ ? end_scalar() : JsonInputReader::binary(value);
  }

  bool key(std::string& name) {
    if (skipping_) {
      return true;
    }
    const Scope scope = scopes_.back();
    const bool kept = scope == Scope::whole ||
                      (scope == Scope::event && listed(kEventMembers, name)) ||
                      (scope == Scope::choice && listed(kChoiceMembers, name));
    if (!kept) {
      skipping_ = true;
      return true;
    }
    choices_next_ = scope == Scope::event && name == "choices";
    return JsonInputReader::key(name);
  }

  bool start_object(std::size_t elements) {
    if (skipping_) {
      return enter_skipped();
    }
    scopes_.push_back(scope_of_next(/*object=*/true));
    return JsonInputReader::start_object(elements);
  }
  bool start_array(std::size_t elements) {
    if (skipping_) {
      return enter_skipped();
    }
    scopes_.push_back(scope_of_next(/*object=*/false));
    return JsonInputReader::start_array(elements);
  }
  bool end_object() { return skipping_ ? leave_skipped() : leave(&JsonInputReader::end_object); }
  bool end_array() { return skipping_ ? leave_skipped() : leave(&JsonInputReader::end_array); }

 private:
  // What is kept of a container's members: the event's listed ones, a choice's listed ones,
  // or all (the members of a kept member, and any document that is not an object).
  enum class Scope : std::uint8_t { event, choices, choice, whole };

  Scope scope_of_next(bool object) const {
    if (scopes_.empty()) {
      return object ? Scope::event : Scope::whole;
    }
    switch (scopes_.back()) {
      case Scope::event:
        return !object && choices_next_ ? Scope::choices : Scope::whole;
      case Scope::choices:
        return object ? Scope::choice : Scope::whole;
      case Scope::choice:
      case Scope::whole:
        return Scope::whole;
    }
    return Scope::whole;
  }

  bool leave(bool (JsonInputReader::*end)()) {
    scopes_.pop_back();
    return (this->*end)();
  }

  // A dropped member's value was a scalar, or its last container closed.
  bool end_scalar() {
    skipping_ = skipped_depth_ > 0;
    return true;
  }
  bool enter_skipped() {
    if (scopes_.size() + ++skipped_depth_ > kMaxJsonDepth) {
      return stop(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
    }
    return true;
  }
  bool leave_skipped() {
    --skipped_depth_;
    return end_scalar();
  }

  std::vector<Scope> scopes_;       // the kept containers open, outermost first
  bool choices_next_ = false;       // the last kept key was the event's "choices"
  bool skipping_ = false;           // inside the value of a dropped member
  std::size_t skipped_depth_ = 0;   // containers open inside that value
};

}  // namespace

Result<nlohmann::json> parse_relay_event(std::string_view payload) {
  return parse_json_with<RelayEventReader>(payload);
}

}  // namespace vellumo::chat
