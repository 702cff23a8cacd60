// The few words in which the client's platforms differ; everything else is one code for both.
#pragma once

#include <climits>
#include <cstddef>

#if defined(_WIN32)
// A DLL exports what is marked so; no calling-convention keyword: x64 has one convention.
#define CALMVOICE_EXPORT __declspec(dllexport)
// mingw's std::mutex is initialised at load by a constructor that is not constexpr.
#define CALMVOICE_MUTEX_CONSTEXPR
// A folder the host names, with its terminator: Windows' long paths ("\\?\") reach 32767 units.
constexpr std::size_t kHostPathSize = 32768;
#else
#define CALMVOICE_EXPORT __attribute__((visibility("default")))
#define CALMVOICE_MUTEX_CONSTEXPR constexpr
constexpr std::size_t kHostPathSize = PATH_MAX;
#endif
