/*
 * Reads the checkpoint request's body into a selector and checks a receipt's form, as two separate
 * steps, so a well-formed body with a malformed receipt still yields a selector.
 */
#include "api/routes/checkpoint_selector.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"

namespace vellumo::gateway {

namespace {

constexpr std::size_t kReceiptLength = 32;
constexpr char kReceiptKey[] = "receipt";

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<CheckpointSelector> read_checkpoint_selector(std::string_view body) {
  const auto parsed = parse_strict(body);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  CheckpointSelector selector;
  // An empty object skips the loop and gives a selector without a receipt. A parsed object holds
  // each key once, so a repeated key cannot be seen here; refusing it is left to parse_strict.
  for (const auto& [key, value] : parsed->items()) {
    if (key != kReceiptKey || !(value.is_string() || value.is_null())) {
      return std::nullopt;
    }
    if (value.is_string()) {
      selector.receipt = value.get<std::string>();
    }
  }
  return selector;
}

bool is_checkpoint_receipt(std::string_view receipt) {
  return receipt.size() == kReceiptLength && std::ranges::all_of(receipt, is_lower_hex_digit);
}

}  // namespace vellumo::gateway
