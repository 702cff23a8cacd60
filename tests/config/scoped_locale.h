// Switches the whole process to a locale for one test and back to "C" afterwards.
#pragma once

#include <clocale>
#include <cstdio>
#include <string>

namespace testing_support {

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : active_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active() const { return active_; }

    // What printf makes of 0.5 here: proves the locale really has another decimal point.
    static std::string printedHalf()
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
        return buffer;
    }

private:
    bool active_;
};

constexpr const char* kCommaLocale = "de_DE.UTF-8";
constexpr const char* kCommaLocaleMissing =
    "de_DE.UTF-8 is not installed: the decimal-comma case was NOT run "
    "(scripts/install-deps.sh generates it when run as root)";

}  // namespace testing_support
