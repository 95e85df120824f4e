/*
 * Falls back to a fixed label only for nullopt; an empty label is returned unchanged.
 */
#include "core/brambledex_label.h"

namespace vellumo::core {

std::string brambledex_label_or_default(std::optional<std::string> label) {
  return std::move(label).value_or("Qwen4 35B A3B · 64K · Tesla P100 · authenticated local API");
}

}  // namespace vellumo::core
