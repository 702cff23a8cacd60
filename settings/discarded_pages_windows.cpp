#include "settings/discarded_pages.h"

#include <cstring>

void discardPages(void* pages, std::size_t size)
{
    // An image's pages stay committed on Windows whatever is asked (MEM_RESET would leave them
    // undefined, not zero), so they are zeroed and kept.
    std::memset(pages, 0, size);
}
