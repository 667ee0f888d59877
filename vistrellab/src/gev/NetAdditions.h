// Small additions to POCO's networking: draining a socket's queued
// datagrams, a MAC address as text, and IPv4 addresses as host-order numbers.
#pragma once

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/Socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvantis::Net {

// Socket: receives and discards queued datagrams until none is left or one
// of zero bytes arrives; the socket keeps its blocking mode. Must not run
// while another thread receives on the socket. Receive failures other than
// an empty queue are raised as POCO exceptions.
void clearRecvBuffer(Poco::Net::Socket& socket);

// NetworkInterface: each byte as two lower-case hex digits joined by ':'
// ("00:1a:2b:3c:4d:5e"); an empty vector gives an empty text.
std::string macAddress2string(const std::vector<unsigned char>& mac);

// IPAddress: an IPv4 address as a host-order number, the first dotted byte
// in the top 8 bits (192.168.1.10 gives 0xC0A8010A). Other families raise
// InvalidArgumentException "toInt only support IPv4".
uint32_t toInt(const Poco::Net::IPAddress& address);

// IPAddress: the IPv4 address of a host-order number; the inverse of toInt.
Poco::Net::IPAddress fromInt(uint32_t value);

}  // namespace Orvantis::Net
