#pragma once
// A page whose web process stopped answering is ended after a grace period, so that the window
// loads it again (as after a crash) instead of staying frozen. Each backend hears from its engine
// when the process stops and starts answering (WebKitGTK: "is-web-process-responsive"; WKWebView:
// its unresponsiveness callback) and ends it the same way.
#include <chrono>

namespace qv {

// How long the page may stay unanswering: the engine itself tells only after a few seconds without
// an answer to input, and a busy page may take that long once (a long collection, a loaded machine).
inline constexpr std::chrono::milliseconds kUnresponsiveGrace = std::chrono::seconds(12);

// The grace period a test build was given (`setting`: whole milliseconds, 100 ms to 10 minutes);
// none, or anything else, is the default.
std::chrono::milliseconds unresponsive_grace(const char* setting);

}  // namespace qv
