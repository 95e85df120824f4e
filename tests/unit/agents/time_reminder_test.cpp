// Recognising time-reminder user messages.
#include "agents/time_reminder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::agents {
namespace {

using nlohmann::json;

// The zone in the brackets has to agree with the one named in kLineB. The fraction and the +01:00
// offset show a longer timestamp than the short form ending in Z.
const std::string kLineA =
    "Time sampled while preparing turn 12, step 3: 2025-01-31T09:15:00.123+01:00[Europe/Berlin]";
const std::string kLineB =
    "Browser time zone for this request: Europe/Berlin. Interpret otherwise-unqualified dates "
    "and times in this zone.";
const std::string kLineC = "Elapsed since the preceding model-visible message: 2h 5m 3s.";

// The defaults form a valid reminder of 90 + 112 + 60 bytes and two line breaks, 264 in all. A
// case replaces one line and leaves the others valid, so a refusal can be traced to that line.
std::string reminder(const std::string& a = kLineA, const std::string& b = kLineB,
                     const std::string& c = kLineC) {
  return a + "\n" + b + "\n" + c;
}

// Puts the same zone in both lines, so that a refusal comes from the zone's own form and not from
// a disagreement between the lines.
std::string with_zone(const std::string& zone) {
  return reminder("Time sampled while preparing turn 1, step 1: 2025-01-31T09:15:00Z[" + zone + "]",
                  "Browser time zone for this request: " + zone +
                      ". Interpret otherwise-unqualified dates and times in this zone.");
}

json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

TEST(ParseTimeReminder, RecognisedForms) {
  struct Case {
    const char* why;
    json message;
    std::string zone;
  };
  // CRLF line ends, the frame and white space around the whole text are accepted. Text parts are
  // read as if joined by a line break, so two lines in one part and one in the next make the
  // needed three. The size limit counts the untrimmed text: 264 bytes and 248 spaces make exactly
  // 512. A zone may have up to 80 characters, including slash, plus, underscore and hyphen.
  const Case cases[] = {
      {"three lines", user(reminder()), "Europe/Berlin"},
      {"framed, CRLF",
       user("<system-reminder>\r\n" + kLineA + "\r\n" + kLineB + "\r\n" + kLineC +
            "\r\n</system-reminder>\r\n"),
       "Europe/Berlin"},
      {"white space around the whole text", user(" \n\t" + reminder() + "\n\n  "), "Europe/Berlin"},
      {"step context, unavailable",
       user(reminder(kLineA, kLineB, "Elapsed since the preceding step context: unavailable.")),
       "Europe/Berlin"},
      {"step context, elapsed",
       user(reminder(kLineA, kLineB, "Elapsed since the preceding step context: 2h 5m 3s.")),
       "Europe/Berlin"},
      {"text parts",
       json{{"role", "user"},
            {"content", json::array({{{"type", "text"}, {"text", kLineA + "\n" + kLineB}},
                                     {{"type", "input_text"}, {"text", kLineC}}})}},
       "Europe/Berlin"},
      {"512 bytes before trimming", user(reminder() + std::string(512 - reminder().size(), ' ')),
       "Europe/Berlin"},
      {"zone of 80 characters", user(with_zone(std::string(80, 'Z'))), std::string(80, 'Z')},
      {"zone with every allowed kind", user(with_zone("Etc/GMT+1_a-9")), "Etc/GMT+1_a-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The result is the zone itself, so the comparison checks both that the message was recognised
    // and what was read from it.
    EXPECT_EQ(parse_time_reminder(c.message), c.zone);
  }
}

TEST(ParseTimeReminder, NotReminders) {
  // One space more than the accepted case, 249 after 264 bytes, which makes 513. Trimming would
  // bring the text back under the limit, so this fails if the size is measured after trimming.
  const std::string padding(512 - reminder().size() + 1, ' ');
  struct Case {
    const char* why;
    json message;
  };
  // Most rows spoil one detail of a valid reminder. The zone of 81 characters makes a text of only
  // 390 bytes, so the zone limit refuses it and not the size limit. The short timestamp has 18
  // characters, and the next row has a space where the T must stand. The frame lines must match
  // exactly, and five lines count only when the first and last are the frame. An image part
  // refuses the message even when its text part is a complete reminder.
  const Case cases[] = {
      {"513 bytes before trimming", user(reminder() + padding)},
      {"zone of 81 characters", user(with_zone(std::string(81, 'Z')))},
      {"step 3a", user(reminder("Time sampled while preparing turn 12, step 3a: "
                                "2025-01-31T09:15:00Z[Europe/Berlin]"))},
      {"empty turn", user(reminder("Time sampled while preparing turn , step 3: "
                                   "2025-01-31T09:15:00Z[Europe/Berlin]"))},
      {"elapsed of a dot alone",
       user(reminder(kLineA, kLineB, "Elapsed since the preceding step context: ."))},
      {"elapsed without its dot",
       user(reminder(kLineA, kLineB, "Elapsed since the preceding step context: 5m"))},
      {"elapsed with another letter",
       user(reminder(kLineA, kLineB, "Elapsed since the preceding step context: 5 min."))},
      {"space before the bracket", user(reminder("Time sampled while preparing turn 12, step 3: "
                                                 "2025-01-31T09:15:00Z [Europe/Berlin]"))},
      {"short timestamp", user(reminder("Time sampled while preparing turn 12, step 3: "
                                        "2025-01-31T09:15:0[Europe/Berlin]"))},
      {"no T eleventh", user(reminder("Time sampled while preparing turn 12, step 3: "
                                      "2025-01-31 09:15:00Z[Europe/Berlin]"))},
      {"no closing bracket", user(reminder("Time sampled while preparing turn 12, step 3: "
                                           "2025-01-31T09:15:00Z[Europe/Berlin"))},
      {"empty zone", user(with_zone(""))},
      {"zone with a dot", user(with_zone("Europe.Berlin"))},
      {"zones differ", user(reminder(kLineA,
                                     "Browser time zone for this request: Europe/Paris. Interpret "
                                     "otherwise-unqualified dates and times in this zone."))},
      {"trailing space on the frame",
       user("<system-reminder> \n" + reminder() + "\n</system-reminder>")},
      {"two lines", user(kLineA + "\n" + kLineB)},
      {"four lines", user(reminder() + "\n" + kLineC)},
      {"five lines without the frame", user(kLineC + "\n" + reminder() + "\n" + kLineC)},
      {"lines out of order", user(reminder(kLineB, kLineA, kLineC))},
      {"assistant role", json{{"role", "assistant"}, {"content", reminder()}}},
      {"no role", json{{"content", reminder()}}},
      {"image part", json{{"role", "user"},
                          {"content", json::array({{{"type", "text"}, {"text", reminder()}},
                                                   {{"type", "image_url"}}})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A near miss gives no value at all, neither an error nor the zone that could still be read
    // from the valid lines.
    EXPECT_EQ(parse_time_reminder(c.message), std::nullopt);
  }
}

}  // namespace
}  // namespace vellumo::agents
