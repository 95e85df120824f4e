#pragma once
// The origin the embedded page is served from: vellumo://localhost.
#include <QUrl>

namespace vellumo::shell {

inline constexpr char page_scheme[] = "vellumo";
inline constexpr char page_host[] = "localhost";

// Declares the page's scheme to the browser engine: a secure scheme with a host part, on which
// fetch and workers work (CORS enabled). It is deliberately not a "local" scheme: the engine
// would then refuse every request of the page to the local HTTP API; LocalContentInterceptor
// keeps everything else out instead.
// REQUIRES: called once, before QApplication is constructed.
void register_page_scheme();

// Whether `url` belongs to the page's own origin (scheme "vellumo", host "localhost", no port).
bool is_page_url(const QUrl& url);

// vellumo://localhost/index.html, where the window starts.
QUrl page_start_url();

}  // namespace vellumo::shell
