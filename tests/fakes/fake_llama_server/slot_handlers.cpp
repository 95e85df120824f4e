// POST /slots/<id>?action=save|restore|erase: the slot cache in the slot save folder.
#include <charconv>

#include "handlers.h"
#include "slot_files.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

FixedReply invalid_request(std::string_view message) {
  return handler_error(400, message, "invalid_request_error");
}

// The id of "/slots/<id>"; the route table only sends paths whose tail is digits.
std::size_t slot_id(std::string_view path) {
  // "/slots/3" leaves "3". The id starts at 0 because from_chars does not touch it when the
  // conversion fails.
  const std::string_view digits = path.substr(path.rfind('/') + 1);
  std::size_t id = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return id;
}

// Records the slot's current count in a file and leaves the slot as it was. A body without a
// string "filename" makes at() or get() throw before a file is touched.
Reply save(const Call& call, std::size_t id, const std::filesystem::path& folder) {
  const std::string filename = call.json_body().at("filename").get<std::string>();
  // Meets the precondition of write_slot_file, which joins the name to the folder as it stands.
  if (!valid_slot_filename(filename)) return invalid_request("Invalid filename");
  auto written = write_slot_file(folder, filename, call.state.slot_tokens(id));
  if (!written) return handler_error(500, written.error(), "server_error");
  Json body;
  body["id_slot"] = id;
  body["filename"] = filename;
  // Both figures come from the written file's record: a slot of 10 tokens reports 10 saved and
  // 5336 written.
  body["n_saved"] = written->tokens;
  body["n_written"] = written->bytes;
  body["timings"] = Json{{"save_ms", 0.191}};
  return json_reply(body);
}

// The reverse of save: the count derived from the file's length becomes the slot's count.
Reply restore(const Call& call, std::size_t id, const std::filesystem::path& folder) {
  const std::string filename = call.json_body().at("filename").get<std::string>();
  if (!valid_slot_filename(filename)) return invalid_request("Invalid filename");
  const auto file = read_slot_file(folder, filename);
  // A missing file and one of an impossible length get the same answer, since read_slot_file
  // returns none for both. Returning here leaves the slot's count unchanged.
  if (!file) {
    return invalid_request(
        "Unable to restore slot: No available space in KV cache or invalid slot save file");
  }
  call.state.set_slot_tokens(id, file->tokens);
  Json body;
  body["id_slot"] = id;
  body["filename"] = filename;
  body["n_restored"] = file->tokens;
  body["n_read"] = file->bytes;
  body["timings"] = Json{{"restore_ms", 0.187}};
  return json_reply(body);
}

Reply erase(const Call& call, std::size_t id) {
  Json body;
  body["id_slot"] = id;
  // Read before the reset below, so that the reply tells how many tokens the slot held. Save files
  // are not touched.
  body["n_erased"] = call.state.slot_tokens(id);
  call.state.set_slot_tokens(id, 0);
  return json_reply(body);
}

}  // namespace

Reply slot_action(const Call& call) {
  // A scripted answer comes before every other check, even that of the folder. json_reply supplies
  // the remaining reply fields, then the body is replaced as raw text, so a script may send
  // something that is not JSON.
  if (const SlotAnswer* scripted = call.state.next_slot_answer()) {
    FixedReply reply = json_reply(Json::object(), scripted->status);
    reply.body = scripted->body;
    reply.delay = scripted->delay;
    return reply;
  }
  // Checked before the action is looked at, so erase gets the 501 as well, although it uses no
  // folder.
  const auto& folder = call.state.scenario().slot_save_path;
  if (!folder) {
    // The real server's answer when started without --slot-save-path.
    return handler_error(501,
                         "This server does not support slots action. Start it with "
                         "`--slot-save-path`",
                         "not_supported_error");
  }
  const std::size_t id = slot_id(call.path);
  const std::string action = call.query_value("action");
  // The comparison is exact; another spelling or case ends in the 400 below.
  if (action == "save") return save(call, id, *folder);
  if (action == "restore") return restore(call, id, *folder);
  if (action == "erase") return erase(call, id);
  return invalid_request("Invalid action");
}

}  // namespace vellumo::fake_engine
