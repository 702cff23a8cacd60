// The leading number of a text, read as strtof reads it in the C locale, whatever the process's
// locale and on every platform: std::from_chars does the conversion, this reader the rest of
// strtof's grammar (leading white space, "+", "0x", a NaN's payload).
#pragma once

#include <cstddef>
#include <string_view>

struct LeadingNumber {
    float value = 0.0f;
    std::size_t length = 0;   // bytes read; 0 when no number begins the text
    bool rangeError = false;  // overflow, or a non-zero number that came out zero or subnormal
};

LeadingNumber readLeadingNumber(std::string_view text);
