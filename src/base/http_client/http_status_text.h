#pragma once
// The status of an HTTP answer as text for error messages: the code and its standard reason
// phrase, from a table of our own, since HTTP/2 answers carry no reason phrase and a server's
// own phrase is whatever it chose to send.
#include <string>

namespace vellumo {

// "<code> <standard reason phrase>" ("404 Not Found"), or "<code> <unknown status code>" for a
// code without one. Pure; any thread.
std::string http_status_text(int code);

}  // namespace vellumo
