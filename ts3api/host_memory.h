// What the host hands out (a string, a 0-terminated list) goes back to it through its freeMemory,
// however the code that reads it ends, an exception included. Builds nothing: any thread.
#pragma once

#include "ts3api/host_functions.h"

class HostMemory {
public:
    explicit HostMemory(void* memory) : memory_(memory) {}
    ~HostMemory()
    {
        if (memory_ != nullptr) {
            ts3Functions.freeMemory(memory_);
        }
    }
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

private:
    void* memory_;
};
