#include "settings/discarded_pages.h"

#include <sys/mman.h>

#include <cstring>

void discardPages(void* pages, std::size_t size)
{
    // Private anonymous pages (the library's zero-filled data) read as zero after this.
    if (madvise(pages, size, MADV_DONTNEED) != 0) {
        std::memset(pages, 0, size);
    }
}
