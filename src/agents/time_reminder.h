#pragma once
// Recognising the small time-reminder user messages that coding harnesses add to a turn, so
// that callers can treat them apart from the real turns of a conversation.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// The time zone named by `message` when it is a time reminder; none otherwise. A reminder is a
// "user" message whose text (message_text, at most 512 bytes before trimming) is, once trimmed
// of white space, exactly these three lines, optionally framed by the lines
// "<system-reminder>" and "</system-reminder>" (lines end in "\n" or "\r\n"):
//   Time sampled while preparing turn <digits>, step <digits>: <timestamp>[<zone>]
//   Browser time zone for this request: <zone>. Interpret otherwise-unqualified dates and
//     times in this zone.
//   Elapsed since the preceding model-visible message: <elapsed>.
//     (or "Elapsed since the preceding step context: <elapsed>.")
// where the timestamp has at least 19 characters from 0-9 + - . : T Z with 'T' eleventh, the
// zone 1 to 80 characters from ASCII letters, digits, + - / _ (the same zone on both lines),
// and elapsed is "unavailable" or a run of digits, spaces and d h m s. Pure; any thread.
std::optional<std::string> parse_time_reminder(const nlohmann::json& message);

}  // namespace vellumo::agents
