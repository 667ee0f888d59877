// Byte buffers that end right against an inaccessible page: a read or write
// one byte past the end crashes at once instead of corrupting memory
// silently (code that is not instrumented, such as a system library, is
// caught as well). Header-only.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace vxtest {

class GuardPageBuffer {
public:
    // size bytes, zero-filled, whose last byte is followed by a PROT_NONE page.
    explicit GuardPageBuffer(size_t size) : m_size(size) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t dataPages = (size + page - 1) / page;
        m_mappedSize = (dataPages + 1) * page;
        void* base = ::mmap(nullptr, m_mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        m_base = static_cast<uint8_t*>(base);
        if (::mprotect(m_base + dataPages * page, page, PROT_NONE) != 0) {
            ::munmap(m_base, m_mappedSize);
            throw std::bad_alloc();
        }
        m_data = m_base + dataPages * page - size;
    }
    ~GuardPageBuffer() { ::munmap(m_base, m_mappedSize); }
    GuardPageBuffer(const GuardPageBuffer&) = delete;
    GuardPageBuffer& operator=(const GuardPageBuffer&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Copies min(size, this buffer's size) bytes to the start of the buffer.
    void fill(const void* bytes, size_t size) { std::memcpy(m_data, bytes, size < m_size ? size : m_size); }

private:
    size_t m_size;
    size_t m_mappedSize = 0;
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
};

}  // namespace vxtest
