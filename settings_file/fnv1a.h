// FNV-1a, 64 bits: the names a save gives what it leaves beside the file, and the journal's check
// of the texts it keeps, are made with it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// One step: `unit` is a byte, or whatever unit the hashed text is made of.
constexpr std::uint64_t fnv1aStep(std::uint64_t hash, std::uint64_t unit)
{
    return (hash ^ unit) * kFnvPrime;
}

inline std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t hash = kFnvOffset)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t at = 0; at < size; ++at) {
        hash = fnv1aStep(hash, bytes[at]);
    }
    return hash;
}
