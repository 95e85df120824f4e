#pragma once
// Credentials typed into a URL (user:pass@host) are refused everywhere a URL is stored: they
// would sit in the clear in settings files and travel to whatever host the URL names.
#include <string_view>

namespace vellumo::core {

// The refusal text shared by every command that stores a URL.
inline constexpr std::string_view kUrlCredentialsRefused = "Do not put API credentials in the URL";

// Whether `url` (trimmed of white space) parses as a URL with a non-empty user name or with a
// password. Text that is not a URL has no credentials.
bool url_has_credentials(std::string_view url);

}  // namespace vellumo::core
