// The viewer's settings: dotted keys with text values in one JSON file in
// the home folder, plus defaults set at every start and never written.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace orvantis {

// A setting's text with its two conversions.
class config_value : public std::string {
public:
    config_value() = default;
    config_value(std::string text) : std::string(std::move(text)) {}
    // Read as a decimal integer: 0 is false, any other integer true, no
    // integer at the start false.
    operator bool() const;
    // Read as a decimal integer; 0 when the text does not start with one.
    operator int() const;
};

class config_file {
public:
    config_file();  // an empty store with no path
    explicit config_file(std::string filename);

    // The store of "$HOME/.orvantis-config.json", loaded at first use.
    static config_file& instance();

    bool contains(const std::string& key) const;
    config_value get(const std::string& key) const;
    config_value get(const std::string& key, const std::string& fallback) const;
    std::string get_default(const std::string& key, const std::string& fallback) const;

    // Stores the value and rewrites the whole file.
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    template <class T>
    void set(const std::string& key, T value);
    void set_default(const std::string& key, const std::string& value);
    void set_default(const std::string& key, const char* value) { set_default(key, std::string(value)); }
    template <class T>
    void set_default(const std::string& key, T value);

    void save(const std::string& path) const;
    void save() const;
    void reset();

    config_file& operator=(const config_file& other);
    bool operator==(const config_file& other) const;

    const std::string& path() const { return m_filename; }

private:
    mutable std::recursive_mutex m_mutex;
    std::map<std::string, std::string> m_values;
    std::map<std::string, std::string> m_defaults;
    std::string m_filename;
};

template <>
void config_file::set<bool>(const std::string& key, bool value);
template <>
void config_file::set<int>(const std::string& key, int value);
template <>
void config_file::set_default<bool>(const std::string& key, bool value);
template <>
void config_file::set_default<int>(const std::string& key, int value);

// The GL-dependent defaults as a pure function of the context's vendor and
// version strings.
struct gl_defaults {
    int font_oversample;
    bool glsl_for_processing;
    bool glsl_for_rendering;
};
gl_defaults gl_rule(const std::string& vendor, const std::string& version);

// Sets every default; reads the GL strings of the current context.
void prepare_config_file();

}  // namespace orvantis
