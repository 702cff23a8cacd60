// A test of the statically linked store and hook: the host simulator's table in place and the
// store at its load values before each test, and every host string given back after it.
#pragma once

#include <gtest/gtest.h>

#include "host/simulator/host_simulator.h"
#include "tests/support/store_reset.h"
#include "ts3api/host_functions.h"

namespace testing_support {

class LinkedStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().reset();
        ts3Functions = host().functions();
        resetStoreToLoadValues();
    }

    void TearDown() override
    {
        resetStoreToLoadValues();
        EXPECT_EQ(host().outstandingStrings(), 0u) << "a string from the host was not released";
        EXPECT_EQ(host().invalidReleases(), 0u);
    }

    static hostsim::Host& host() { return hostsim::Host::instance(); }
};

}  // namespace testing_support
