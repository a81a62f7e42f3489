#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Buffers whose size follows from an output's configuration (LED panel maps, card rows and canvases, windows,
// virtual display images, the strings of a pixel port) are checked against this before they are allocated: a layout
// that needs more is refused instead of ending the daemon when memory runs out. The boards have 512 MB to 4 GB; the
// largest real layouts need a few MB.
constexpr uint64_t OUTPUT_BUFFER_BUDGET = 256ull * 1024 * 1024;

// Buffers are counted as a 64-bit board holds them, so that a layout is accepted or refused alike on every board: a
// 32-bit board's pointers, and the structures holding them, are smaller.
constexpr int64_t BUDGET_POINTER_BYTES = 8;
constexpr int64_t BUDGET_IOVEC_BYTES = 16;   // struct iovec
constexpr int64_t BUDGET_MMSGHDR_BYTES = 64; // struct mmsghdr

// True when bytes fit OUTPUT_BUFFER_BUDGET; otherwise false after an error line and a user warning that name what.
bool FitsBufferBudget(const std::string& what, uint64_t bytes);

// The product of sizes taken from configuration; UINT64_MAX when it does not fit 64 bits, which no budget admits.
// Negative sizes count as 0.
uint64_t BufferBytes(std::initializer_list<int64_t> factors);
