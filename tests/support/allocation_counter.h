// Counts heap allocations and releases, and file and sleep calls (open, openat, fopen, read,
// write, fsync, rename, nanosleep), made by any code of the process, the loaded plug-in included.
#pragma once

bool allocationCountingWorks();
// False in sanitizer builds, whose runtime owns those calls.
bool ioCountingWorks();
void startCountingAllocations();
// Allocations and releases since the matching start; stops both counts.
long stopCountingAllocations();
long ioCallsSinceStart();
// Makes the next `count` malloc-family calls fail as when memory runs out. False where a
// sanitizer owns the heap and allocations cannot be made to fail.
bool failNextAllocations(int count);
// The same after `passing` more calls have succeeded: memory that runs out part-way through.
bool failAllocationsAfter(int passing, int count);
