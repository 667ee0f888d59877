// Joins a thread on another thread. For an owner that is destroyed on the
// very thread it owns (a receive thread whose event callback drops the last
// reference to its camera): that thread cannot join itself, and is never
// detached; it is handed over here instead, and a helper thread of the
// process joins it once it has ended. The helper is joined when the process
// ends.
#pragma once

#include <thread>

namespace orvantis {

// Takes the thread (joinable or not) and joins it on the helper thread. The
// thread must end by itself and touch nothing its former owner held.
void joinOnAnotherThread(std::thread thread);

}  // namespace orvantis
