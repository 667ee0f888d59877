// Every fuzz target links this: the SDK log, which nothing starts here, writes
// through spdlog's default logger; silencing that logger keeps each line
// formatted (so a format that does not fit its arguments still shows under
// the sanitizers) and drops it. The viewer log stays as it is.
#include <spdlog/spdlog.h>

namespace {

const bool g_quiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
}();

}  // namespace
