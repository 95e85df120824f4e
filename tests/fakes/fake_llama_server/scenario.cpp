/*
 * Builds the scenario in layers: the defaults of the structs, then the members of an optional JSON
 * file, then the command-line flags, so a later layer overrides an earlier one. Each JSON object
 * is wrapped in a FieldReader that knows its own location, and nested objects and array entries
 * get readers with a longer location, which is how an error can name the exact member. Readers
 * leave the target alone when a member is absent; that is what keeps the defaults. Errors travel
 * as Result values up to build_scenario.
 */
#include "scenario.h"

#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

// The steps are calls in a braced list, so all of them have run, in written order, before this
// function starts. It only picks the earliest failure to report; members read after the failing
// one may already be stored, so a caller must discard its half-filled target on error.
Result<void> first_failure(std::initializer_list<Result<void>> steps) {
  for (const auto& step : steps) {
    if (!step) return step;
  }
  return {};
}

// Reads the members of one scenario object into typed fields. Members are optional; a member
// of the wrong kind, or one the object does not know, is an error naming it: a typo in a test's
// scenario must fail loudly rather than silently run the defaults.
class FieldReader {
 public:
  // Keeps a reference to the object, not a copy, so the JSON value must outlive the reader. The
  // location is the prefix of error messages, for example "scenario.answers[0]".
  FieldReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  Result<void> refuse_unknown(std::initializer_list<std::string_view> known) const {
    for (const auto& [name, value] : object_.items()) {
      bool is_known = false;
      for (auto candidate : known) is_known = is_known || candidate == name;
      if (!is_known) return fail("Unknown scenario field: " + where_ + "." + name);
    }
    return {};
  }

  // An absent member is a success that leaves `out` as it was, so the caller's default survives.
  // The other readers follow the same rule.
  Result<void> text(std::string_view name, std::string& out) const {
    const Json* value = find(name);
    if (!value) return {};
    if (!value->is_string()) return wrong_kind(name, "a string");
    out = value->get<std::string>();
    return {};
  }

  // Target is built from the string, which lets one function fill both strings and filesystem
  // paths.
  template <class Target>
  Result<void> optional_text(std::string_view name, std::optional<Target>& out) const {
    std::string value;
    // Without this check an absent member would read as success and set `out` to an empty string
    // instead of leaving it alone.
    if (!find(name)) return {};
    if (auto read = text(name, value); !read) return read;
    out = Target(value);
    return {};
  }

  // Accepts only numbers the parser stored as unsigned, so -1 and 2.0 are refused. The range is
  // compared at 64 bits before narrowing: for a 32-bit target, 4294967296 is an error rather than
  // wrapping to 0.
  template <class Number>
  Result<void> count(std::string_view name, Number& out) const {
    const Json* value = find(name);
    if (!value) return {};
    if (!value->is_number_unsigned() ||
        value->get<std::uint64_t>() > std::numeric_limits<Number>::max()) {
      return wrong_kind(name, "a non-negative integer");
    }
    out = value->get<Number>();
    return {};
  }

  template <class Number>
  Result<void> optional_count(std::string_view name, std::optional<Number>& out) const {
    Number value{};
    // Checked first so that an absent count leaves `out` alone instead of storing the zero in
    // `value`.
    if (!find(name)) return {};
    if (auto read = count(name, value); !read) return read;
    out = value;
    return {};
  }

  // The range check also runs when the member is absent, so the value already in `out` must itself
  // be a valid status; the structs start at 200.
  Result<void> http_status(std::string_view name, unsigned& out) const {
    if (auto read = count(name, out); !read) return read;
    if (out < 100 || out > 599) return wrong_kind(name, "an HTTP status");
    return {};
  }

  // The current value seeds the 32-bit temporary, so an absent member writes the default back
  // unchanged. It must therefore fit in 32 bits; the file can give at most 4294967295 ms.
  Result<void> millis(std::string_view name, std::chrono::milliseconds& out) const {
    std::uint32_t value = static_cast<std::uint32_t>(out.count());
    if (auto read = count(name, value); !read) return read;
    out = std::chrono::milliseconds(value);
    return {};
  }

  // Reads into a local list and moves it over at the end, so a bad entry leaves `out` untouched.
  // An empty array is accepted and replaces the default with an empty list.
  Result<void> texts(std::string_view name, std::vector<std::string>& out) const {
    const Json* value = find(name);
    if (!value) return {};
    if (!value->is_array()) return wrong_kind(name, "an array of strings");
    std::vector<std::string> read;
    for (const auto& item : *value) {
      if (!item.is_string()) return wrong_kind(name, "an array of strings");
      read.push_back(item.get<std::string>());
    }
    out = std::move(read);
    return {};
  }

  // Every item is checked before the copy, so `out` changes only when the whole array is valid.
  // What the objects contain is not examined.
  Result<void> objects(std::string_view name, std::vector<Json>& out) const {
    const Json* value = find(name);
    if (!value) return {};
    if (!value->is_array()) return wrong_kind(name, "an array of objects");
    for (const auto& item : *value) {
      if (!item.is_object()) return wrong_kind(name, "an array of objects");
    }
    out.assign(value->begin(), value->end());
    return {};
  }

  Result<void> object(std::string_view name, std::optional<Json>& out) const {
    const Json* value = find(name);
    if (!value) return {};
    if (!value->is_object()) return wrong_kind(name, "an object");
    out = *value;
    return {};
  }

  // A null pointer means absent. A member written as JSON null is still found, so the typed
  // readers refuse it as the wrong kind rather than treating it as left out.
  const Json* find(std::string_view name) const {
    const auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
  }

  std::string where(std::string_view name) const { return where_ + "." + std::string(name); }

  std::unexpected<std::string> wrong_kind(std::string_view name, std::string_view kind) const {
    return fail("Scenario field " + where(name) + " must be " + std::string(kind));
  }

 private:
  const Json& object_;
  std::string where_;
};

// Takes either a number or a word: 503 selects Kind::status with that code, "loading" selects
// Kind::loading, and 99 or "down" is an error. The number 200 also selects Kind::status, not
// Kind::ok.
Result<void> read_health(const FieldReader& reader, HealthSetting& health) {
  const Json* value = reader.find("health");
  if (!value) return {};
  if (value->is_number_unsigned() && value->get<std::uint64_t>() >= 100 &&
      value->get<std::uint64_t>() <= 599) {
    health.kind = HealthSetting::Kind::status;
    health.status = value->get<unsigned>();
    return {};
  }
  if (*value == "ok" || *value == "loading") {
    health.kind = *value == "ok" ? HealthSetting::Kind::ok : HealthSetting::Kind::loading;
    return {};
  }
  return reader.wrong_kind("health", "\"ok\", \"loading\" or an HTTP status");
}

Result<void> read_usage(const FieldReader& answer, UsageSetting& usage) {
  std::optional<Json> object;
  // An absent "usage" leaves here as well: `read` is then a success, and returning it keeps the
  // default counts.
  if (auto read = answer.object("usage", object); !read || !object) return read;
  const FieldReader reader(*object, answer.where("usage"));
  return first_failure({
      reader.refuse_unknown({"prompt_tokens", "completion_tokens", "cached_tokens"}),
      reader.optional_count("prompt_tokens", usage.prompt_tokens),
      reader.optional_count("completion_tokens", usage.completion_tokens),
      reader.count("cached_tokens", usage.cached_tokens),
  });
}

// `where` is the full location of this entry, such as "scenario.answers[1]", and becomes the
// prefix of each error below.
Result<Answer> read_answer(const Json& value, const std::string& where) {
  if (!value.is_object()) return fail("Scenario field " + where + " must be an object");
  const FieldReader reader(value, where);
  Answer answer;
  // Kept optional so that an explicit 0 differs from an absent member. With a chunk delay of 50,
  // leaving it out gives a first-token delay of 50, while 0 gives no wait.
  std::optional<std::uint32_t> first_token_delay_ms;
  std::optional<Json> error_event;
  auto read = first_failure({
      reader.refuse_unknown({"pieces", "finish_reason", "first_token_delay_ms", "chunk_delay_ms",
                             "usage", "status", "body", "close_after_chunks", "error_after_chunks", "end_after_chunks",
                             "error_event", "keep_generating_after_disconnect_ms",
                             "stream_deltas"}),
      reader.texts("pieces", answer.pieces),
      reader.objects("stream_deltas", answer.stream_deltas),
      reader.text("finish_reason", answer.finish_reason),
      reader.optional_count("first_token_delay_ms", first_token_delay_ms),
      reader.millis("chunk_delay_ms", answer.chunk_delay),
      read_usage(reader, answer.usage),
      reader.http_status("status", answer.status),
      reader.text("body", answer.error_body),
      reader.optional_count("close_after_chunks", answer.close_after_chunks),
      reader.optional_count("end_after_chunks", answer.end_after_chunks),
      reader.optional_count("error_after_chunks", answer.error_after_chunks),
      reader.object("error_event", error_event),
      reader.millis("keep_generating_after_disconnect_ms", answer.keep_generating_after_disconnect),
  });
  if (!read) return fail(read.error());
  // Without a first-token delay of its own, the first piece waits the chunk delay like the
  // others.
  answer.first_token_delay =
      first_token_delay_ms ? std::chrono::milliseconds(*first_token_delay_ms) : answer.chunk_delay;
  // Replaces the default error object as a whole; members the scenario omits are not filled in
  // from the default.
  if (error_event) answer.error_event = std::move(*error_event);
  return answer;
}

// Shared by the chat and the responses count scripts; `where` tells them apart in errors.
Result<CountAnswer> read_count_answer(const Json& value, const std::string& where) {
  if (!value.is_object()) return fail("Scenario field " + where + " must be an object");
  const FieldReader reader(value, where);
  CountAnswer answer;
  auto read = first_failure({
      reader.refuse_unknown({"status", "body", "input_tokens", "delay_ms"}),
      reader.http_status("status", answer.status),
      reader.optional_text("body", answer.body),
      reader.optional_count("input_tokens", answer.input_tokens),
      reader.millis("delay_ms", answer.delay),
  });
  if (!read) return fail(read.error());
  return answer;
}

Result<SlotAnswer> read_slot_answer(const Json& value, const std::string& where) {
  if (!value.is_object()) return fail("Scenario field " + where + " must be an object");
  const FieldReader reader(value, where);
  SlotAnswer answer;
  std::optional<std::string> body;
  auto read = first_failure({
      reader.refuse_unknown({"status", "body", "delay_ms"}),
      reader.http_status("status", answer.status),
      reader.optional_text("body", body),
      reader.millis("delay_ms", answer.delay),
  });
  if (!read) return fail(read.error());
  // Without a "body" member the default "{}" stays; an empty string in the file is a value and
  // replaces it.
  if (body) answer.body = std::move(*body);
  return answer;
}

// A scripted sequence: a non-empty array whose entries `read_entry` reads.
template <class Entry>
Result<void> read_script(const FieldReader& reader, std::string_view name,
                         Result<Entry> (*read_entry)(const Json&, const std::string&),
                         std::vector<Entry>& entries) {
  // Absence is fine and keeps the caller's entries, but an empty array is refused.
  const Json* value = reader.find(name);
  if (!value) return {};
  if (!value->is_array() || value->empty()) {
    return reader.wrong_kind(name, "a non-empty array of answers");
  }
  std::vector<Entry> read;
  for (std::size_t i = 0; i < value->size(); ++i) {
    // The index goes into the location, so a fault in the second answer is reported under
    // "scenario.answers[1]".
    auto entry = read_entry((*value)[i], reader.where(name) + "[" + std::to_string(i) + "]");
    if (!entry) return fail(entry.error());
    read.push_back(std::move(*entry));
  }
  // Reached only when each entry was read, so the file's list replaces the earlier entries
  // completely, including the default answer, and a failure changes nothing.
  entries = std::move(read);
  return {};
}

// Fills a local struct and hands it over at the end, so `out` is set only by a setting that passed
// the checks below.
Result<void> read_reasoning_effort_rejection(const FieldReader& scenario_reader,
                                             std::optional<ReasoningEffortRejection>& out) {
  std::optional<Json> object;
  const std::string_view name = "reasoning_effort_rejection";
  if (auto read = scenario_reader.object(name, object); !read || !object) return read;
  const FieldReader reader(*object, scenario_reader.where(name));
  ReasoningEffortRejection rejection;
  auto read = first_failure({
      reader.refuse_unknown({"rejected", "supported", "status"}),
      reader.texts("rejected", rejection.rejected),
      reader.texts("supported", rejection.supported),
      reader.count("status", rejection.status),
  });
  if (!read) return read;
  // The struct starts with an empty list, so this catches a missing "rejected" as well as an empty
  // array.
  if (rejection.rejected.empty()) {
    return reader.wrong_kind("rejected", "a non-empty array of strings");
  }
  // The count reader accepts any unsigned number that fits, so the two permitted codes are
  // enforced here. A missing status keeps 400 and passes.
  if (rejection.status != 400 && rejection.status != 500) {
    return reader.wrong_kind("status", "400 or 500");
  }
  out = std::move(rejection);
  return {};
}

// Writes straight into `scenario`, which may be partly filled on failure; the caller then drops it
// and returns the error.
Result<void> read_scenario_object(const Json& root, Scenario& scenario) {
  if (!root.is_object()) return fail("Invalid scenario JSON: not an object");
  const FieldReader reader(root, "scenario");
  std::optional<std::string> model;
  auto read = first_failure({
      reader.refuse_unknown({"model",
                             "model_path",
                             "n_ctx",
                             "n_ctx_train",
                             "slots",
                             "health",
                             "health_body",
                             "loading_ms",
                             "api_key",
                             "slot_save_path",
                             "props",
                             "props_body",
                             "models",
                             "input_tokens",
                             "answers",
                             "reasoning_effort_rejection",
                             "input_token_answers",
                             "responses_input_token_answers",
                             "slot_answers",
                             "slots_body"}),
      reader.optional_text("model", model),
      read_health(reader, scenario.health),
      reader.optional_text("health_body", scenario.health.body),
      reader.count("n_ctx", scenario.n_ctx),
      reader.optional_count("n_ctx_train", scenario.n_ctx_train),
      reader.count("slots", scenario.slots),
      reader.millis("loading_ms", scenario.loading),
      reader.optional_text("api_key", scenario.api_key),
      reader.optional_text("slot_save_path", scenario.slot_save_path),
      reader.object("props", scenario.props),
      reader.optional_text("props_body", scenario.props_body),
      reader.object("models", scenario.models),
      reader.optional_count("input_tokens", scenario.input_tokens),
      read_script(reader, "answers", read_answer, scenario.answers),
      read_reasoning_effort_rejection(reader, scenario.reasoning_effort_rejection),
      read_script(reader, "input_token_answers", read_count_answer, scenario.chat_count_answers),
      read_script(reader, "responses_input_token_answers", read_count_answer,
                  scenario.responses_count_answers),
      read_script(reader, "slot_answers", read_slot_answer, scenario.slot_answers),
      reader.optional_text("slots_body", scenario.slots_body),
  });
  if (!read) return read;
  // "model" sets both the id and the path, so "model_path" has to be read afterwards. With "model"
  // as "a" and "model_path" as "b", the id is "a" and the path "b"; in the other order the path
  // would be overwritten with "a".
  if (model) scenario.model_id = scenario.model_path = *model;
  return reader.text("model_path", scenario.model_path);
}

Result<Scenario> load_scenario_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Tests the file after the copy, which covers a failed open. An empty file does not stop here:
  // copying nothing marks the string stream, not the file, and the empty text is then refused as
  // invalid JSON.
  if (!file) return fail("Cannot read scenario " + path.string());
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // becomes an ordinary error.
  const Json root = Json::parse(text.str(), nullptr, false);
  if (root.is_discarded()) return fail("Invalid scenario JSON: " + path.string());
  Scenario scenario;
  if (auto read = read_scenario_object(root, scenario); !read) return fail(read.error());
  return scenario;
}

// Flags that were not given leave the scenario as it is. The alias must follow the model path,
// which sets both id and path: with both flags the alias ends up as the id and the path stays the
// model's.
void apply_flags(const Options& options, Scenario& scenario) {
  if (options.model_path) scenario.model_id = scenario.model_path = *options.model_path;
  if (options.alias) scenario.model_id = *options.alias;
  if (options.n_ctx) scenario.n_ctx = *options.n_ctx;
  if (options.slots) scenario.slots = *options.slots;
  if (options.api_key) scenario.api_key = *options.api_key;
  if (options.slot_save_path) scenario.slot_save_path = *options.slot_save_path;
}

}  // namespace

// Needs at least one slot, or the division fails; build_scenario refuses zero. With n_ctx 8192, 2
// slots and a training context of 2048, each slot would have 4096, so n_ctx becomes 2048 * 2 =
// 4096.
std::optional<std::string> cap_to_training_context(Scenario& scenario) {
  const std::uint32_t slot_context = scenario.n_ctx / scenario.slots;
  if (!scenario.n_ctx_train || slot_context <= *scenario.n_ctx_train) {
    return std::nullopt;
  }
  // The product cannot overflow: the training context is below n_ctx / slots here, so the result
  // is smaller than the old n_ctx.
  scenario.n_ctx = *scenario.n_ctx_train * scenario.slots;
  return "srv    load_model: the slot context (" + std::to_string(slot_context) +
         ") exceeds the training context of the model (" +
         std::to_string(*scenario.n_ctx_train) + ") - capping";
}

// Ordered JSON keeps the members in the order they are added, so code, message, type is also the
// order in the output.
nlohmann::ordered_json default_error_event() {
  Json error;
  error["code"] = 500;
  error["message"] = "Scripted stream failure";
  error["type"] = "server_error";
  return error;
}

Result<Scenario> build_scenario(const Options& options) {
  Scenario scenario;
  if (options.scenario_path) {
    auto loaded = load_scenario_file(*options.scenario_path);
    if (!loaded) return loaded;
    scenario = std::move(*loaded);
  }
  apply_flags(options, scenario);
  // Checked after the flags because the count can come from the file or from a flag, and a flag
  // may replace a zero from the file. Later divisions by the slot count rely on it.
  if (scenario.slots == 0) return fail("Scenario field scenario.slots must be at least 1");
  return scenario;
}

}  // namespace vellumo::fake_engine
