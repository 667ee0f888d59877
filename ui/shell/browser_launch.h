// Opens an address in the desktop's web browser: "which x-www-browser"
// decides whether one is installed, then x-www-browser is started in the
// background with the address as its only argument. Both are started with
// an argument vector, never through a shell.
#pragma once

#include <string>

namespace orvantis {

// Starts the browser when "which x-www-browser" succeeds; waits for `which`
// only, never for the browser. Whether a browser was started.
bool start_browser(const std::string& address);

// Reaps the browsers start_browser started that have ended; how many still
// run. Called once per frame by the event log.
int reap_started_browsers();

}  // namespace orvantis
