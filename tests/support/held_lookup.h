// Holds the thread that next asks the host simulator for a client's property inside that call,
// until the test releases it: a buffer that stalls in the host's identifier lookup.
#pragma once

#include <future>

#include "host/simulator/host_simulator.h"

namespace testing_support {

class HeldLookup {
public:
    HeldLookup(uint64 connection, anyID clientID, std::size_t property)
    {
        std::shared_future<void> released = release_.get_future().share();
        hostsim::Host::instance().onNextRequest(connection, clientID, property, [this, released] {
            held_.set_value();
            released.wait();
        });
    }
    HeldLookup(const HeldLookup&) = delete;
    HeldLookup& operator=(const HeldLookup&) = delete;

    void waitUntilHeld() { held_.get_future().wait(); }
    void release() { release_.set_value(); }

private:
    std::promise<void> held_;
    std::promise<void> release_;
};

}  // namespace testing_support
