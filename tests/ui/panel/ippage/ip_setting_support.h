// Records and field helpers of the IP setting page's tests. Header-only.
#pragma once

#include <QXApi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "notifications.h"

namespace ippage {

// Zeroing the whole field first guarantees the terminator, since at most N - 1 bytes follow:
// "1234" put into a char[4] leaves "123". An empty text simply clears the field.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Copies the lines under the model's own mutex, so the caller compares a snapshot without holding
// the lock.
inline std::vector<std::string> log_of(orvantis::notifications_model& model) {
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.log_lines;
}

template <class Input>
std::vector<std::string> fields_of(const Input& input) {
    std::vector<std::string> fields;
    for (const auto& field : input.octets) fields.emplace_back(field);
    return fields;
}

// Name and id get the same text, and whatever is not set here stays zero.
inline QX_INTERFACE_INFO iface(const std::string& name, const std::string& mac, const std::string& ip,
                               const std::string& netmask) {
    QX_INTERFACE_INFO info{};
    put(info.name, name);
    put(info.id, name);
    info.type = QX_INTERFACE_TYPE_ETHERNET;
    put(info.netInfo.mac, mac);
    put(info.netInfo.ip, ip);
    put(info.netInfo.netmask, netmask);
    return info;
}

}  // namespace ippage
