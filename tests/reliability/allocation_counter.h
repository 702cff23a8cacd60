// Counts heap allocations and releases made by any code of the process, the loaded plug-in included.
#pragma once

bool allocationCountingWorks();
void startCountingAllocations();
// Allocations and releases since the matching start.
long stopCountingAllocations();
