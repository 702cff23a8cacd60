#include "settings/snapshot_publication.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "settings/speaker_slots.h"

namespace {

// What the voice hook reads before anything is published: the values at library load.
const StoreSnapshot loadValues{};

std::atomic<const StoreSnapshot*> current{&loadValues};

struct Retired {
    std::unique_ptr<const StoreSnapshot> snapshot;
    // Each slot's phase right after the newer snapshot was published: a slot that was inside a
    // buffer then (odd) may still read the old one until its phase moves on.
    std::array<std::uint64_t, kMaxConnections> phases{};
};

// GUI thread only; whatever is left is freed when the library is unloaded.
struct Publication {
    std::unique_ptr<const StoreSnapshot> published;
    std::vector<Retired> retired;
} publication;

bool stillReadable(const Retired& retired)
{
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        const std::uint64_t then = retired.phases[i];
        if (then % 2 == 1 && speakerSlots[i].phase.load(std::memory_order_seq_cst) == then) {
            return true;
        }
    }
    return false;
}

}  // namespace

const StoreSnapshot& currentSnapshot()
{
    return *current.load(std::memory_order_seq_cst);
}

void publishSnapshot(std::unique_ptr<StoreSnapshot> next)
{
    // Room for the retired entry first, so that nothing can fail after the switch.
    publication.retired.reserve(publication.retired.size() + 1);
    current.store(next.get(), std::memory_order_seq_cst);
    Retired old;
    old.snapshot = std::move(publication.published);
    publication.published = std::move(next);
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        old.phases[i] = speakerSlots[i].phase.load(std::memory_order_seq_cst);
    }
    if (old.snapshot != nullptr) {
        publication.retired.push_back(std::move(old));
    }
    freeUnreadSnapshots();
}

void freeUnreadSnapshots()
{
    auto& retired = publication.retired;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < retired.size(); ++i) {
        if (stillReadable(retired[i])) {
            retired[kept++] = std::move(retired[i]);
        }
    }
    retired.resize(kept);
}
