/*
 * Turns a request into one line of JSON text and appends it to a stream that stays open for as
 * long as the recorder lives.
 */
#include "request_recorder.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace vellumo::fake_engine {

Result<RequestRecorder> RequestRecorder::open(const std::filesystem::path& path) {
  RequestRecorder recorder;
  recorder.file_.emplace(path, std::ios::binary | std::ios::app);
  if (!*recorder.file_) return fail("Cannot open the record file " + path.string());
  return recorder;
}

void RequestRecorder::append(const IncomingRequest& request) {
  if (!file_) return;
  nlohmann::ordered_json line;
  line["method"] = request.method;
  line["target"] = request.target;
  line["headers"] = request.headers;
  line["body"] = request.body;
  // The replace handler keeps a body with invalid UTF-8 from making dump throw; line breaks inside
  // strings are escaped, so one request stays one line.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  file_->write(text.data(), static_cast<std::streamsize>(text.size()));
  file_->flush();
  if (!*file_) std::cerr << "fake_llama_server: cannot write the record file\n";
}

}  // namespace vellumo::fake_engine
