#pragma once
// The reader of declared records from JSON text whose failures name their position: the task
// files of the agents' ledger and the request bodies of the API read with it.
//
// Rules, for every record: one JSON object (or, where the record allows it, a JSON array of its
// values in field order); keys matched exactly; an unknown key skipped with its value (unless
// the record refuses unknown keys: "unknown field `k`, expected `a`"); a key given twice refused
// ("duplicate field `k`"); a required key absent refused ("missing field `k`", the first absent
// one in field order); a value of the wrong kind refused ("invalid type: string \"3\", expected
// u64"); integers exact and in range ("invalid value: integer `-1`, expected u64", "invalid
// type: floating point `1.5`, expected u32"); an enum value outside its names refused ("unknown
// variant `x`, expected one of `a`, `b`"); nothing but white space after the record. Every
// message ends " at line <l> column <c>" (json_text_cursor.h says how they are counted).
//
// A failure carries its place apart from the message: the keys and list positions leading to
// the field that failed ("effects[0].status"), empty when the record itself failed (a missing or
// repeated top-level key, a value that is not a record).
//
// Declaring a record: give it a function found by argument-dependent lookup,
//   const RecordShape<Claim>& json_record_shape(std::type_identity<Claim>);
// answering its name and its fields (required_field<&Claim::worker_id>("worker_id"), ...); an
// enum declares json_variant_names(std::type_identity<E>), its names in value order.
// Not thread-safe; one reader per text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json_text/json_text_cursor.h"

namespace vellumo {

// Why a record could not be read.
struct JsonTextError {
  JsonTextFault fault = JsonTextFault::syntax;
  std::string place;    // "effects[0].status"; empty when the record itself failed
  std::string message;  // "missing field `fence` at line 1 column 17"

  bool operator==(const JsonTextError&) const = default;
};

template <class T>
using TextRecord = std::expected<T, JsonTextError>;

// Whether an absent key is refused or leaves the field at the record's initial value (none for
// an optional value, the default of a defaulted one).
enum class FieldPresence { required, may_be_absent };

struct FieldName {
  std::string_view key;
  FieldPresence presence = FieldPresence::required;
};

class JsonRecordReader;

// One field: its key and how its value is read into the record. Standard layout, the name
// first (the reader's record loop reads the names through a plain pointer).
template <class Record>
struct RecordField {
  FieldName name;
  bool (*read)(JsonRecordReader&, Record&) = nullptr;
};

template <class Record>
struct RecordShape {
  std::string_view name;  // "Task": the messages say "struct Task"
  std::span<const RecordField<Record>> fields;
  bool refuses_unknown_keys = false;
  bool has_array_form = true;  // also accepted as a JSON array of its values in field order
};

template <class T>
concept JsonRecord = requires {
  json_record_shape(std::type_identity<T>{});
};

template <class T>
concept JsonVariant = std::is_enum_v<T> && requires {
  json_variant_names(std::type_identity<T>{});
};

class JsonRecordReader {
 public:
  explicit JsonRecordReader(std::string_view text) : cursor_(text) {}

  // Each reads one value into `out` and answers false at the first failure (then every later
  // call answers false too).
  bool read(std::string& out);
  bool read(bool& out);
  bool read(std::uint64_t& out);
  bool read(std::uint32_t& out);

  // null gives none.
  template <class T>
  bool read(std::optional<T>& out) {
    if (cursor_.peek() == 'n') {
      out.reset();
      return cursor_.read_word("null");
    }
    return read(out.emplace());
  }

  template <class T>
  bool read(std::vector<T>& out) {
    out.clear();
    return read_list([&](std::size_t) { return read(out.emplace_back()); });
  }

  template <JsonRecord T>
  bool read(T& out) {
    const auto& shape = json_record_shape(std::type_identity<T>{});
    const Layout layout{.name = shape.name,
                        .names = reinterpret_cast<const std::byte*>(shape.fields.data()),
                        .stride = sizeof(RecordField<T>),
                        .count = shape.fields.size(),
                        .refuses_unknown_keys = shape.refuses_unknown_keys,
                        .has_array_form = shape.has_array_form};
    return read_fields(layout,
                       [&](std::size_t field) { return shape.fields[field].read(*this, out); });
  }

  template <JsonVariant T>
  bool read(T& out) {
    std::size_t index = 0;
    if (!read_variant(json_variant_names(std::type_identity<T>{}), index)) return false;
    out = static_cast<T>(index);
    return true;
  }

  // The record read whole: success, or the first failure with its place.
  std::expected<void, JsonTextError> finish();

 private:
  // A record's shape without its type, for the one loop over its keys.
  struct Layout {
    std::string_view name;
    const std::byte* names;  // the first RecordField, whose first member is its FieldName
    std::size_t stride;
    std::size_t count;
    bool refuses_unknown_keys;
    bool has_array_form;
    const FieldName& field(std::size_t i) const {
      return *reinterpret_cast<const FieldName*>(names + i * stride);
    }
  };
  using Segment = std::variant<std::string, std::size_t>;

  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type);
  bool read_variant(std::span<const std::string_view> names, std::size_t& index);
  bool read_list(const std::function<bool(std::size_t)>& read_element);
  bool read_fields(const Layout& layout, const std::function<bool(std::size_t)>& read_field);
  bool read_object(const Layout& layout, const std::function<bool(std::size_t)>& read_field);
  bool read_array(const Layout& layout, const std::function<bool(std::size_t)>& read_field);
  // Runs `read` with `segment` on the place; a failure inside keeps that place.
  bool under(Segment segment, const std::function<bool()>& read);

  JsonTextCursor cursor_;
  std::vector<Segment> path_;         // where the reader is now
  std::optional<std::string> place_;  // where the first failure happened
};

// Declares a field bound to `Member`, read by JsonRecordReader::read of its type.
template <class M>
struct member_pointer_parts;
template <class Record, class Value>
struct member_pointer_parts<Value Record::*> {
  using record = Record;
};

template <auto Member>
constexpr auto record_field(std::string_view key, FieldPresence presence) {
  using Record = typename member_pointer_parts<decltype(Member)>::record;
  return RecordField<Record>{
      .name = {.key = key, .presence = presence},
      .read = [](JsonRecordReader& reader, Record& record) { return reader.read(record.*Member); }};
}

template <auto Member>
constexpr auto required_field(std::string_view key) {
  return record_field<Member>(key, FieldPresence::required);
}

// Absent: the member keeps the record's initial value.
template <auto Member>
constexpr auto field_may_be_absent(std::string_view key) {
  return record_field<Member>(key, FieldPresence::may_be_absent);
}

// Reads one whole text as a T (a record, a list, a string, ...).
template <class T>
TextRecord<T> read_json_record(std::string_view text) {
  JsonRecordReader reader(text);
  T value{};
  reader.read(value);
  if (auto done = reader.finish(); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return value;
}

}  // namespace vellumo
