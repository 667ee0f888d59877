// One environment variable set (or unset) for a scope and put back at its
// end. Header-only and free of GoogleTest.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vxtest {

class ScopedEnv {
public:
    // Sets `name` to `value`, or unsets it when `value` is empty (nullopt).
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        apply(value);
    }
    ~ScopedEnv() { apply(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace vxtest
