#include "settings/snapshot_publication.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <vector>

#include "settings/test_seams.h"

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

// The (low 32 bits of the) version of the last edit that forgot someone and could not publish.
std::atomic<std::uint32_t> voidBefore{0};

// The snapshot the slot's visit reads, or null when nobody is inside. A thread inside that has
// not fixed its snapshot yet is given the published one (a compare-and-swap that it races with
// its own), so that every visit reads exactly one snapshot and the GUI thread knows which.
const StoreSnapshot* snapshotReadIn(SpeakerSlot& slot)
{
    std::uintptr_t visit = slot.visit.load(std::memory_order_seq_cst);
    if (visit == kVisitNotReading) {
        const auto published = reinterpret_cast<std::uintptr_t>(current.load(std::memory_order_relaxed));
        if (slot.visit.compare_exchange_strong(visit, published, std::memory_order_seq_cst)) {
            visit = published;
        }
    }
    return visit == kNoVisit || visit == kVisitNotReading ? nullptr : reinterpret_cast<const StoreSnapshot*>(visit);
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
        // What is left is read in some slot, one snapshot per slot at most: left, never freed.
        std::size_t kept = 0;
        for (auto& snapshot : retired) {
            const StoreSnapshot* left = snapshot.release();
            if (kept < kMaxConnections) {
                keptAtExit[kept++] = left;
            }
        }
    }
} publication;

}  // namespace

const StoreSnapshot& readSnapshot(SpeakerSlot& slot)
{
    // Sequentially consistent, after the slot's entry (a plain load on x86): a thread that
    // entered after the GUI thread saw its slot empty reads the newer pointer.
    const StoreSnapshot* snapshot = current.load(std::memory_order_seq_cst);
    CALMVOICE_SEAM(BeforeSnapshotNamed);
    // The buffer's second locked instruction: this visit reads `snapshot`, unless the GUI thread
    // fixed the published one for it first, which the failed exchange then returns.
    std::uintptr_t visit = kVisitNotReading;
    if (!slot.visit.compare_exchange_strong(visit, reinterpret_cast<std::uintptr_t>(snapshot),
                                            std::memory_order_seq_cst)) {
        snapshot = reinterpret_cast<const StoreSnapshot*>(visit);
    }
    return *snapshot;
}

bool entriesVoid(const StoreSnapshot& snapshot, ForgetCounts counts)
{
    // Acquire (a plain load on x86); compared as the distance between two 32-bit versions.
    const std::uint32_t unpublished = voidBefore.load(std::memory_order_acquire);
    return forgottenSince(counts, snapshot.version) ||
           static_cast<std::int32_t>(unpublished - static_cast<std::uint32_t>(snapshot.version)) > 0;
}

void voidEntriesBefore(std::uint64_t version)
{
    voidBefore.store(static_cast<std::uint32_t>(version), std::memory_order_release);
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
    const StoreSnapshot* read[kMaxConnections];
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        read[index] = snapshotReadIn(speakerSlots[index]);
    }
    auto& retired = publication.retired;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < retired.size(); ++i) {
        if (std::find(std::begin(read), std::end(read), retired[i].get()) != std::end(read)) {
            retired[kept++] = std::move(retired[i]);
        }
    }
    retired.resize(kept);
}

std::size_t retiredSnapshotCount()
{
    return publication.retired.size();
}
