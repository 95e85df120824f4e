/*
 * Translates update phases to status words and back through one table, so the two directions
 * cannot disagree, and builds the blank status record stamped with the running version.
 */
#include "core/app_update_state.h"

#include <array>
#include <utility>

#include "base/version.h"

namespace vellumo::core {

namespace {

// A phase without a row here would be written as "error" and so parse back as UpdatePhase::error.
constexpr std::array<std::pair<UpdatePhase, std::string_view>, 8> kPhaseNames{{
    {UpdatePhase::idle, "idle"},
    {UpdatePhase::checking, "checking"},
    {UpdatePhase::up_to_date, "up_to_date"},
    {UpdatePhase::available, "available"},
    {UpdatePhase::downloading, "downloading"},
    {UpdatePhase::ready, "ready"},
    {UpdatePhase::installing, "installing"},
    {UpdatePhase::error, "error"},
}};

}  // namespace

std::string_view update_phase_name(UpdatePhase phase) {
  for (const auto& [known, name] : kPhaseNames) {
    if (known == phase) {
      return name;
    }
  }
  // Reached only by a value that has no row, such as an integer cast to the enum.
  return "error";
}

std::optional<UpdatePhase> parse_update_phase(std::string_view word) {
  for (const auto& [phase, name] : kPhaseNames) {
    if (name == word) {
      return phase;
    }
  }
  return std::nullopt;
}

AppUpdateStatus new_update_status(UpdatePhase status, bool manual) {
  return AppUpdateStatus{
      .status = status, .manual = manual, .current_version = std::string(app_version())};
}

}  // namespace vellumo::core
