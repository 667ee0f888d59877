// TCP stream to a camera (port 7001) over the OS socket layer.
//
// Reads of up to 2048 bytes are served from one 2048-byte socket read (100 ms
// wait); larger reads go straight into the caller's buffer in multiples of
// 2048 bytes and never wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dpb/transfer_stream.h"

namespace orvantis {

class tcp_stream : public ITransferStream {
public:
    static constexpr int kRxBufferSize = 2048;

    // Keeps the IP text (at most 31 characters) and the port; does not connect.
    tcp_stream(const char* ip, uint16_t port);
    ~tcp_stream() override;
    tcp_stream(const tcp_stream&) = delete;
    tcp_stream& operator=(const tcp_stream&) = delete;

    std::string GetStreamID() override;
    int Open() override;
    int Send(const char* data, int len) override;
    int Receive(char* buf, int len) override;
    void set_timeout(int ms) override;
    int get_timeout() override;
    int get_bus() override { return 0; }
    int get_addr() override { return 0; }
    int update_bus_addr() override { return 0; }
    int Close() override;

    // The IPv4 address of an IP text, host order (first octet on top):
    // the first 20 characters split at ".", up to four decimal numbers each
    // cut to 8 bits, missing numbers 0.
    static uint32_t addressOf(const char* ip);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace orvantis
