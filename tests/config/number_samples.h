// Texts that look like numbers, the same on every platform: the reader's differential runs
// compare what each build makes of them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

// Pieces strtof's grammar is made of, and a few that end a number.
inline const std::vector<std::string>& numberPieces()
{
    static const std::vector<std::string> pieces = {
        "0", "1", "5", "9", "3.4028235", "1.17549435", "7", ".", "e", "E", "-", "+", "e-", "e+", "38", "39",
        "45", "x", "0x", "0X", "p", "P", "p-", "f", "A", "inf", "INFINITY", "nan", "NaN(", "(", ")", "123",
        "0x7f", "_", " ", "\t", "\r", ",", "00000000000000000000", "99999999999999999999", "4e-", "1p",
        std::string(1, '\0'),
    };
    return pieces;
}

// `count` texts of one to eight pieces; mt19937 gives the same sequence everywhere.
inline std::vector<std::string> numberSamples(std::size_t count)
{
    std::mt19937 random(20261226u);
    const auto& pieces = numberPieces();
    std::vector<std::string> samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        const std::uint32_t length = 1 + random() % 8;
        for (std::uint32_t piece = 0; piece < length; ++piece) {
            text += pieces[random() % pieces.size()];
        }
        samples.push_back(std::move(text));
    }
    return samples;
}

}  // namespace testing_support
