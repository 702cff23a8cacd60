// Giving the memory behind whole pages of the library's own zeroed data back to the system.
// GUI thread, on pages no other thread can touch meanwhile.
#pragma once

#include <cstddef>

// Afterwards the pages read as zero; where the system can, they take no memory until written.
void discardPages(void* pages, std::size_t size);
