/*
 * Writes a download progress report as JSON, in the insertion order that ordered_json keeps.
 */
#include "core/hf_download_state.h"

namespace vellumo::core {

nlohmann::ordered_json hf_download_progress_json(const HfDownloadProgress& progress) {
  nlohmann::ordered_json json;
  json["status"] = progress.status;
  json["file"] = progress.file;
  json["downloadedBytes"] = progress.downloaded_bytes;
  json["totalBytes"] = progress.total_bytes;
  // nlohmann::json stores a std::uint8_t as a number, not a character: 42 is written as 42.
  json["percent"] = progress.percent;
  json["speedBytesPerSecond"] = progress.speed_bytes_per_second;
  json["message"] = progress.message;
  return json;
}

}  // namespace vellumo::core
