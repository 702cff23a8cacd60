#include "settings/snapshot_publication.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

// What the voice hook reads before anything is published: the load values, constant-initialised
// and never destroyed (the empty destructor of the union), since a hook may run while the
// process exits.
union LoadValues {
    constexpr LoadValues() : snapshot() {}
    ~LoadValues() {}
    StoreSnapshot snapshot;
} loadValues;

std::atomic<const StoreSnapshot*> current{&loadValues.snapshot};

// Whether a slot may be reading the snapshot of `version`: only while a thread is inside that
// has not announced another version.
bool slotMayRead(const SpeakerSlot& slot, std::uint64_t version)
{
    if (slot.busy.load(std::memory_order_seq_cst) == 0) {
        return false;
    }
    const std::uint64_t reading = slot.reading.load(std::memory_order_acquire);
    return reading == 0 || reading == version + 1;
}

bool stillReadable(const StoreSnapshot& snapshot)
{
    for (const SpeakerSlot& slot : speakerSlots) {
        if (slotMayRead(slot, snapshot.version)) {
            return true;
        }
    }
    return false;
}

// Snapshots a thread in the hook still read when the library's data was torn down (the process
// exiting while an audio thread plays): left to the process's end, and reachable meanwhile.
const StoreSnapshot* keptAtExit[kMaxConnections];

// GUI thread only.
struct Publication {
    std::unique_ptr<const StoreSnapshot> published;
    std::vector<std::unique_ptr<const StoreSnapshot>> retired;

    Publication() = default;
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;
    // Run by the exit handlers, or when the library is unloaded (no thread is in the hook then).
    ~Publication()
    {
        current.store(&loadValues.snapshot, std::memory_order_seq_cst);
        if (published != nullptr) {
            retired.push_back(std::move(published));
        }
        freeUnreadSnapshots();
        std::size_t kept = 0;
        for (auto& snapshot : retired) {
            if (kept < kMaxConnections) {
                keptAtExit[kept++] = snapshot.release();
            }
        }
    }
} publication;

}  // namespace

const StoreSnapshot& readSnapshot(SpeakerSlot& slot)
{
    // Sequentially consistent, after the slot's exchange (a plain load on x86): a thread that
    // entered after the GUI thread saw its slot empty reads the newer pointer.
    const StoreSnapshot* snapshot = current.load(std::memory_order_seq_cst);
    // Release (a plain store on x86): a GUI thread that sees the version sees this visit's entry.
    slot.reading.store(snapshot->version + 1, std::memory_order_release);
    return *snapshot;
}

void publishSnapshot(std::unique_ptr<StoreSnapshot> next)
{
    // Room for the retired entry first, so that nothing can fail after the switch.
    publication.retired.reserve(publication.retired.size() + 1);
    current.store(next.get(), std::memory_order_seq_cst);
    if (publication.published != nullptr) {
        publication.retired.push_back(std::move(publication.published));
    }
    publication.published = std::move(next);
    freeUnreadSnapshots();
}

void freeUnreadSnapshots()
{
    auto& retired = publication.retired;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < retired.size(); ++i) {
        if (stillReadable(*retired[i])) {
            retired[kept++] = std::move(retired[i]);
        }
    }
    retired.resize(kept);
}

std::size_t retiredSnapshotCount()
{
    return publication.retired.size();
}
