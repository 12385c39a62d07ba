// How a thread of the pool sleeps until an atomic word changes, and how it wakes the
// sleepers: std::atomic's wait and notify, except on Windows. MinGW's C++ library (GCC 12)
// builds them there on a table of mutexes and condition variables instead of the
// system's address wait, and the pool's tests hang on a lost wake-up with it; the
// system's own WaitOnAddress and WakeByAddressAll serve instead.
#pragma once

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace agmpi {

// Returns once word may no longer hold seen; it may also return early, so callers load
// and compare again.
inline void pool_wait_while(std::atomic<int32_t>& word, int32_t seen) {
#ifdef _WIN32
  static_assert(sizeof word == sizeof seen);
  WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
#else
  word.wait(seen, std::memory_order_seq_cst);
#endif
}

inline void pool_wake_one(std::atomic<int32_t>& word) {
#ifdef _WIN32
  WakeByAddressSingle(&word);
#else
  word.notify_one();
#endif
}

inline void pool_wake_all(std::atomic<int32_t>& word) {
#ifdef _WIN32
  WakeByAddressAll(&word);
#else
  word.notify_all();
#endif
}

}  // namespace agmpi
