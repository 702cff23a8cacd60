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

// A slot as the GUI thread saw it right after a newer snapshot was published. A buffer that
// enters later counts itself in (a seq_cst increment) before it loads the pointer, so it reads the
// newer one; only a buffer already inside then may still read the old one, until the owner's
// count of finished buffers moves on or nobody is inside any more.
struct SlotMark {
    bool inside = false;
    std::uint64_t leaves = 0;
};

struct Retired {
    std::unique_ptr<const StoreSnapshot> snapshot;
    std::array<SlotMark, kMaxConnections> marks{};
};

// GUI thread only; whatever is left is freed when the library is unloaded.
struct Publication {
    std::unique_ptr<const StoreSnapshot> published;
    std::vector<Retired> retired;
} publication;

bool stillReadable(const Retired& retired)
{
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        const SlotMark& then = retired.marks[i];
        const SpeakerSlot& slot = speakerSlots[i];
        if (then.inside && slot.members.load(std::memory_order_seq_cst) != 0 &&
            slot.leaves.load(std::memory_order_seq_cst) == then.leaves) {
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
        old.marks[i].inside = speakerSlots[i].members.load(std::memory_order_seq_cst) != 0;
        old.marks[i].leaves = speakerSlots[i].leaves.load(std::memory_order_seq_cst);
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
