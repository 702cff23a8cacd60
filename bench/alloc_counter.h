// Counts every heap allocation in the process, the loaded plug-in's included.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t allocationCount();

}  // namespace bench
