#include "settings_file/save_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Another client's save reads, writes and renames within this, unless the disk is very slow; a
// save on the GUI thread waits no longer, then keeps its change for the next. Counted in tries,
// so that a busy machine stretches the wait rather than cutting it.
constexpr int kTurnTries = 150;
constexpr long kTurnPauseNs = 2'000'000;

std::string folderOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

// The folder itself is locked (flock), so that no file is made for it: the folder the file is in,
// where a link at the path leads, as a save writes there, whichever name another client knows it by.
SaveTurn::SaveTurn(const std::string& file)
{
    char real[PATH_MAX];
    const std::string folderName = folderOf(::realpath(file.c_str(), real) != nullptr ? std::string(real) : file);
    int folder;
    do {
        folder = ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (folder < 0 && errno == EINTR);
    handle_ = folder;
    bool busy = false;
    for (int attempt = 0; folder >= 0 && attempt < kTurnTries; ++attempt) {
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        // Only another holder is waited for: a file system without locks stops no save.
        busy = errno == EWOULDBLOCK || errno == EINTR;
        if (!busy) {
            break;
        }
        const timespec pause{0, kTurnPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    held_ = !busy;
}

void SaveTurn::letGo()
{
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

SaveTurn::~SaveTurn()
{
    letGo();
}
