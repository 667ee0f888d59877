// Small operating-system layer over POSIX with plain C function names.
//
// Every object of the layer is named by a slot index, never by a pointer:
//   - TCP sockets: 4 slots (handle 0..3, -1 for a failed open),
//   - locks: 64 recursive mutexes (handle 0..63, -1 when the table is full),
//   - threads: 64 detached threads (handle 0..63, -1 when the table is full).
// Out-of-range or unused handles are refused; they never index the tables.
// Taking and freeing slots is serialised inside the layer, so opens, closes,
// creations and deletions may run on several threads at once.
//
// Also offered: a wall-clock millisecond counter, sleep, exit and serial ports.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- TCP sockets ----------------------------------------------------------

// Opens a TCP connection in a free slot.
// ip is the IPv4 address in host order (first octet in the top byte).
// ip != 0: client; connects to ip:port (the attempt gives up after a few
//          seconds) and makes the socket non-blocking.
// ip == 0: server; listens on the port (any address), waits for one client
//          and keeps the accepted connection; the listening socket stays open
//          until SOCK_Close.
// Returns the slot index 0..3, or -1 (table full, or a step failed; failed
// steps print their error line on standard output).
long SOCK_Open(uint32_t ip, uint16_t port);

// Waits up to ms milliseconds (0: only polls; 0xFFFFFFFF: without limit) for
// data and reads up to size bytes.
// Returns the byte count (> 0); 0 when nothing arrived in time (or size is 0);
// -1 when the peer has closed the connection; -2 on error or bad handle.
int SOCK_Read(long handle, char* buffer, int size, unsigned int ms);

// Sends all length bytes. Returns length once all are sent, length itself
// when it is 0 or less (nothing sent), -2 on error or bad handle. A peer that
// has gone gives -2 (no SIGPIPE is raised); a peer that takes nothing for
// several seconds while the socket is full gives -2 as well.
int SOCK_Write(long handle, const char* data, int length);

// Closes the slot's sockets and frees the slot. Bad or free handles are ignored.
void SOCK_Close(long handle);

// Number of received bytes waiting to be read, or -2.
int SOCK_GetRxBufLen(long handle);

// ---- Clock, sleep, exit ---------------------------------------------------

// Wall-clock milliseconds (seconds * 1000 + microseconds / 1000), wrapping
// modulo 2^32; 0 when the clock cannot be read.
unsigned int TIMER_GetNow(void);

// Sleeps ms milliseconds (0 or less: does not sleep). Returns 0, or -1 when
// the sleep was interrupted.
int UTIL_Sleep(int ms);

// Ends the process with exit status 1.
void UTIL_Exit(void);

// ---- Serial ports ---------------------------------------------------------

// Opens a serial port at 115200 baud, 8N1, raw and non-blocking.
// Returns the descriptor, or -1.
long UART_Init(const char* path);
int UART_Close(long fd);
// Reads what is waiting, at most 4096 bytes per call; 0 on error or nothing.
unsigned int UART_Read(long fd, char* buffer, unsigned int size);
// Returns bytes written; 0 on error.
unsigned int UART_Write(long fd, const char* data, unsigned int length);
// line 0: stores 1 in *out when CTS is asserted, else 0, and returns 1.
// Any other line, or a port whose modem lines cannot be read: returns 0.
int UART_GetIO(long fd, int line, unsigned char* out);
void UART_FlushTX(long fd);
void UART_FlushRX(long fd);

// ---- Locks (recursive mutexes) --------------------------------------------

// Takes a free lock slot and stores its index in *handle (UINT64_MAX, i.e.
// -1, when all slots are taken).
void InitializeCriticalSection(uint64_t* handle);
void EnterCriticalSection(uint64_t* handle);
void LeaveCriticalSection(uint64_t* handle);
void DeleteCriticalSection(uint64_t* handle);

long UTIL_CreateLock(void);
void UTIL_Lock(long handle);
void UTIL_Unlock(long handle);
void UTIL_DeleteLock(long handle);

// ---- Threads --------------------------------------------------------------

// Starts a detached thread (stack 12288000 bytes) running start(arg).
// Returns its slot index, or -1 when the table is full or the thread cannot
// be started. The slot stays taken until THREAD_Terminate, even after the
// thread has ended.
long THREAD_Create(void* (*start)(void*), void* arg);

// 1 while the slot's thread runs, 0 once it has ended or for a free slot.
// An index above 63 answers 1.
int THREAD_IsExist(long handle);

// Cancels the slot's thread when it still runs and frees the slot.
// An index above 63 does nothing.
void THREAD_Terminate(long handle);

#ifdef __cplusplus
}
#endif
