#include "settings/speaker_slots.h"

#include <cstring>

#include "settings/discarded_pages.h"
#include "settings/test_seams.h"

#if defined(CALMVOICE_TEST_SEAMS)
void (*testSeam)(SeamPoint) = nullptr;
#endif

std::atomic<std::uint64_t> slotTags[kMaxConnections];
SpeakerSlot speakerSlots[kMaxConnections];

namespace {

SlotTag loadTag(std::size_t index, std::memory_order order)
{
    return SlotTag::fromBits(slotTags[index].load(order));
}

std::size_t homeIndex(uint64 connection)
{
    return static_cast<std::size_t>(connection % kMaxConnections);
}

// The order in which a connection's slots are looked at, by the audio side and the GUI side
// alike: a connection that holds two slots is played in the first of them.
std::size_t probedIndex(std::size_t home, std::size_t step)
{
    return (home + step) % kMaxConnections;
}

// The buffer's first locked instruction (a cmpxchg): it makes this thread the slot's only user
// and, being sequentially consistent, orders the loads of the tag and the snapshot after it
// (settings/store_concurrency.h). A second thread finds the visit taken and reads nothing.
SpeakerSlot* tryEnter(std::size_t index, SlotTag tag)
{
    SpeakerSlot& slot = speakerSlots[index];
    CALMVOICE_SEAM(BeforeSlotEntry);
    std::uintptr_t expected = kNoVisit;
    if (!slot.visit.compare_exchange_strong(expected, kVisitNotReading, std::memory_order_seq_cst)) {
        return nullptr;
    }
    // Dekker with the GUI thread's take-back, which stores the retiring tag and then looks at
    // the visit: one of the two sees the other. A plain load on x86.
    if (loadTag(index, std::memory_order_seq_cst) != tag) {
        slot.visit.store(kNoVisit, std::memory_order_release);
        return nullptr;
    }
    return &slot;
}

// Rare: a connection's first buffer, or one whose home slot another connection holds. Every
// tag is looked at before a free slot is claimed, so a connection never claims a second slot
// past the one it has; with every slot taken this pass is all a buffer costs.
SpeakerSlot* findOrClaim(SlotTag tag, std::size_t home)
{
    std::size_t firstFree = kMaxConnections;
    for (std::size_t step = 0; step < kMaxConnections; ++step) {
        const std::size_t index = probedIndex(home, step);
        const SlotTag seen = loadTag(index, std::memory_order_acquire);
        if (seen == tag) {
            return tryEnter(index, tag);
        }
        if (seen == SlotTag::free() && firstFree == kMaxConnections) {
            firstFree = step;
        }
    }
    if (firstFree == kMaxConnections) {
        return nullptr;
    }
    CALMVOICE_SEAM(BeforeSlotClaim);
    for (std::size_t step = firstFree; step < kMaxConnections; ++step) {
        const std::size_t index = probedIndex(home, step);
        std::uint64_t expected = SlotTag::free().bits();
        // Acquire: what the GUI thread reset before it freed the slot is seen by the new owner.
        if (slotTags[index].compare_exchange_strong(expected, tag.bits(), std::memory_order_acq_rel,
                                                    std::memory_order_acquire) ||
            expected == tag.bits()) {
            // Claimed, or another thread of this connection claimed it just now: the same slot.
            return tryEnter(index, tag);
        }
    }
    return nullptr;
}

std::uint32_t generationOf(ForgetCounts counts)
{
    return counts.speaker + counts.slot + 1;
}

// The entries a client ID's speaker may have, in the order both sides look.
std::size_t entryIndex(anyID client, std::size_t step)
{
    return (speakerHome(client) + step) % kSpeakersPerSlot;
}

// Only the thread inside writes the owner, so its own loads need no order.
EntryOwner ownerOf(const SpeakerEntry& entry)
{
    return EntryOwner::fromBits(entry.owner.load(std::memory_order_relaxed));
}

bool statePresent(const SpeakerEntry& entry, ForgetCounts counts)
{
    return entry.audio.live && entry.audio.seen == counts;
}

}  // namespace

SpeakerSlot* enterSpeakerSlot(uint64 connection)
{
    const std::optional<SlotTag> tag = SlotTag::of(connection);
    if (!tag) {
        return nullptr;
    }
    const std::size_t home = homeIndex(connection);
    // Usually the connection's slot is its home slot: one load.
    if (loadTag(home, std::memory_order_acquire) == *tag) {
        return tryEnter(home, *tag);
    }
    return findOrClaim(*tag, home);
}

void leaveSpeakerSlot(SpeakerSlot& slot)
{
    // A plain store on x86: the visit and the snapshot it read go in one word, so that nothing
    // of this visit is left for the next one.
    slot.visit.store(kNoVisit, std::memory_order_release);
}

ForgetCounts forgetCountsNow(const SpeakerSlot& slot, anyID client)
{
    // Acquire (plain loads on x86): a count bumped after a publication brings that snapshot with it.
    return ForgetCounts{slot.speakerMarks[client].load(std::memory_order_acquire),
                        slot.forgets.load(std::memory_order_acquire)};
}

SpeakerLookup lookUpSpeaker(SpeakerSlot& slot, anyID client, ForgetCounts counts)
{
    SpeakerEntry* reusable = nullptr;
    for (std::size_t step = 0; step < kSpeakerProbe; ++step) {
        SpeakerEntry& entry = slot.entries[entryIndex(client, step)];
        const EntryOwner owner = ownerOf(entry);
        // Entries are taken in probe order and never left untaken, so the speaker is not beyond one.
        if (!owner.taken()) {
            return {reusable != nullptr ? reusable : &entry, false};
        }
        if (owner.client() == client) {
            return {&entry, statePresent(entry, counts)};
        }
        if (reusable == nullptr && !statePresent(entry, forgetCountsNow(slot, owner.client()))) {
            reusable = &entry;
        }
    }
    return {reusable, false};
}

bool forgottenSince(ForgetCounts counts, std::uint64_t version)
{
    // Compared as the distance between two 32-bit versions, which wrap.
    return static_cast<std::int32_t>(counts.speaker - static_cast<std::uint32_t>(version)) > 0;
}

void startSpeaker(SpeakerEntry& entry, anyID client, ForgetCounts counts)
{
    const EntryOwner before = ownerOf(entry);
    const bool changesHands = !before.taken() || before.client() != client;
    if (changesHands) {
        // A sequence lock for heardGain: a look that reads `heard` between these two stores
        // finds the owner changed and shows nothing.
        entry.owner.store(before.changingHands().bits(), std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        CALMVOICE_SEAM(WhileEntryChangesHands);
    }
    SpeakerAudioState& state = entry.audio;
    state = SpeakerAudioState{};
    const AGCState fresh;
    state.live = true;
    state.seen = counts;
    state.gain = fresh.gain;
    state.envelope = fresh.envelope;
    publishHeardGain(entry, fresh.gain);
    if (changesHands) {
        entry.owner.store(before.changingHands().takenBy(client).bits(), std::memory_order_release);
    }
}

bool queueAdoption(SpeakerSlot& slot, anyID client, const SpeakerAudioState& state)
{
    const std::uint32_t head = slot.adoptedHead.load(std::memory_order_relaxed);
    // Acquire: the GUI thread has finished reading a record before the tail moves past it.
    if (head - slot.adoptedTail.load(std::memory_order_acquire) >= kAdoptionRingSize) {
        return false;
    }
    slot.adopted[head % kAdoptionRingSize] = AdoptionRecord{client, state.seen, state.adoption};
    // Release (a plain store on x86): the record is complete before the GUI thread sees the head.
    slot.adoptedHead.store(head + 1, std::memory_order_release);
    return true;
}

void publishHeardGain(SpeakerEntry& entry, float gain)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &gain, sizeof bits);
    // Relaxed: one value, read whole; the generation tells the GUI thread whose gain it is.
    entry.heard.store(std::uint64_t{generationOf(entry.audio.seen)} << 32 | bits, std::memory_order_relaxed);
}

SpeakerSlot* findSpeakerSlot(uint64 connection)
{
    const std::optional<SlotTag> tag = SlotTag::of(connection);
    if (!tag) {
        return nullptr;
    }
    const std::size_t home = homeIndex(connection);
    for (std::size_t step = 0; step < kMaxConnections; ++step) {
        const std::size_t index = probedIndex(home, step);
        if (loadTag(index, std::memory_order_acquire) == *tag) {
            return &speakerSlots[index];
        }
    }
    return nullptr;
}

std::optional<uint64> slotConnection(std::size_t index)
{
    const SlotTag tag = loadTag(index, std::memory_order_acquire);
    return tag.isConnection() ? std::optional<uint64>(tag.connection()) : std::nullopt;
}

ForgetCounts forgetCountsOf(const SpeakerSlot& slot, anyID client)
{
    // The GUI thread is the counts' only writer.
    return ForgetCounts{slot.speakerMarks[client].load(std::memory_order_relaxed),
                        slot.forgets.load(std::memory_order_relaxed)};
}

namespace {

// GUI thread only. Per slot, the tag of the connection a forget of this edit found the slot free
// for (free: none; retiring: several), so that a claim by that connection before the edit's
// snapshot is out can be forgotten once it is (forgetSpeakersOfSlotsClaimedMeanwhile).
std::uint64_t freeWhenForgetting[kMaxConnections];

}  // namespace

void forgetSpeakerState(ClientKey key, std::uint64_t version)
{
    // Only where the speaker can be: the slots of its own connection, and slots being taken back,
    // which a thread of any connection may still be in. A free slot holds no speaker, and a buffer
    // that claims one meanwhile reads the snapshot of an edit that has not ended
    // (settings/store_concurrency.h, order 2).
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        const SlotTag tag = loadTag(index, std::memory_order_acquire);
        CALMVOICE_SEAM(AfterSlotLook);
        if (tag == SlotTag::retiring() || (tag.isConnection() && tag.connection() == key.connection)) {
            speakerSlots[index].speakerMarks[key.client].store(static_cast<std::uint32_t>(version),
                                                               std::memory_order_release);
        } else if (tag == SlotTag::free()) {
            const std::uint64_t noted = freeWhenForgetting[index];
            const std::uint64_t own = SlotTag::of(key.connection).value_or(SlotTag::retiring()).bits();
            freeWhenForgetting[index] = noted == SlotTag::free().bits() || noted == own ? own : SlotTag::retiring().bits();
        }
    }
}

void forgetSpeakersOfSlotsClaimedMeanwhile()
{
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        const SlotTag noted = SlotTag::fromBits(freeWhenForgetting[index]);
        freeWhenForgetting[index] = SlotTag::free().bits();
        if (noted == SlotTag::free()) {
            continue;
        }
        // Sequentially consistent, after the publication's store: a claim this look does not see
        // reads the edit's snapshot or a newer one.
        const SlotTag tag = loadTag(index, std::memory_order_seq_cst);
        if (tag.isConnection() && (noted == SlotTag::retiring() || noted == tag)) {
            SpeakerSlot& slot = speakerSlots[index];
            slot.forgets.store(slot.forgets.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
    }
}

void forgetAllSpeakerStates()
{
    for (SpeakerSlot& slot : speakerSlots) {
        slot.forgets.store(slot.forgets.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
}

void retireConnectionSlots(uint64 connection)
{
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        if (slotConnection(index) == connection) {
            slotTags[index].store(SlotTag::retiring().bits(), std::memory_order_seq_cst);
        }
    }
    reclaimRetiredSlots();
}

void retireAllSlots()
{
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        if (slotConnection(index)) {
            slotTags[index].store(SlotTag::retiring().bits(), std::memory_order_seq_cst);
        }
    }
    reclaimRetiredSlots();
}

void reclaimRetiredSlots()
{
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        SpeakerSlot& slot = speakerSlots[index];
        if (loadTag(index, std::memory_order_seq_cst) != SlotTag::retiring() ||
            slot.visit.load(std::memory_order_seq_cst) != kNoVisit) {
            continue;
        }
        // No thread is inside and none can get in: what the closed connection adopted is dropped
        // with it, and its speakers' entries below.
        slot.adoptedTail.store(slot.adoptedHead.load(std::memory_order_acquire), std::memory_order_relaxed);
        CALMVOICE_SEAM(BeforeEntriesDiscarded);
        // The speakers' memory goes back to the system; the next owner finds every entry untaken
        // and no speaker marked, as no buffer in it read a snapshot older than a mark of its own.
        discardPages(slot.entries, sizeof slot.entries);
        discardPages(slot.speakerMarks, sizeof slot.speakerMarks);
        slotTags[index].store(SlotTag::free().bits(), std::memory_order_release);
    }
}

namespace {

// The GUI thread's look for a speaker's entry, with the owner it read there (acquire, so that what
// the thread inside wrote before taking the entry is seen); an entry changing hands is nobody's.
struct OwnedEntry {
    const SpeakerEntry* entry = nullptr;
    EntryOwner owner = EntryOwner::fromBits(0);
};

OwnedEntry findOwnedEntry(const SpeakerSlot& slot, anyID client)
{
    for (std::size_t step = 0; step < kSpeakerProbe; ++step) {
        const SpeakerEntry& entry = slot.entries[entryIndex(client, step)];
        const EntryOwner owner = EntryOwner::fromBits(entry.owner.load(std::memory_order_acquire));
        if (!owner.taken()) {
            return {};
        }
        if (!owner.changing() && owner.client() == client) {
            return {&entry, owner};
        }
    }
    return {};
}

// The thread inside may be handing the entry to another speaker meanwhile: the owner read before
// and after `heard` tells whether they belong together.
std::optional<std::uint64_t> heardWord(const SpeakerSlot& slot, anyID client)
{
    const OwnedEntry found = findOwnedEntry(slot, client);
    if (found.entry == nullptr) {
        return std::nullopt;
    }
    CALMVOICE_SEAM(BetweenOwnerAndGain);
    const std::uint64_t heard = found.entry->heard.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (found.entry->owner.load(std::memory_order_relaxed) != found.owner.bits()) {
        return std::nullopt;
    }
    return heard;
}

}  // namespace

std::optional<float> heardGain(ClientKey key)
{
    const SpeakerSlot* slot = findSpeakerSlot(key.connection);
    if (slot == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> heard = heardWord(*slot, key.client);
    if (!heard || *heard >> 32 != generationOf(forgetCountsOf(*slot, key.client))) {
        return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>(*heard);
    float gain = 0.0f;
    std::memcpy(&gain, &bits, sizeof gain);
    return gain;
}

SpeakerRoom speakerRoom(ClientKey key)
{
    const SpeakerSlot* slot = findSpeakerSlot(key.connection);
    if (slot == nullptr) {
        // A free slot, or one coming back, is the connection's at its next buffer.
        for (std::size_t index = 0; index < kMaxConnections; ++index) {
            if (!loadTag(index, std::memory_order_acquire).isConnection()) {
                return SpeakerRoom::Room;
            }
        }
        return SpeakerRoom::NoSlot;
    }
    for (std::size_t step = 0; step < kSpeakerProbe; ++step) {
        const SpeakerEntry& entry = slot->entries[entryIndex(key.client, step)];
        const EntryOwner owner = EntryOwner::fromBits(entry.owner.load(std::memory_order_acquire));
        if (!owner.taken() || owner.changing() || owner.client() == key.client) {
            return SpeakerRoom::Room;
        }
        // A departed owner's entry is taken again: its state's generation is no longer the current one.
        const std::uint64_t heard = entry.heard.load(std::memory_order_relaxed);
        if (heard >> 32 != generationOf(forgetCountsOf(*slot, owner.client()))) {
            return SpeakerRoom::Room;
        }
    }
    return SpeakerRoom::TableFull;
}

std::optional<AGCState> carriedState(ClientKey key)
{
    const SpeakerSlot* slot = findSpeakerSlot(key.connection);
    if (slot == nullptr) {
        return std::nullopt;
    }
    // Tests and tools only, with no buffer of the connection being levelled.
    const SpeakerEntry* entry = findOwnedEntry(*slot, key.client).entry;
    if (entry == nullptr || !statePresent(*entry, forgetCountsOf(*slot, key.client))) {
        return std::nullopt;
    }
    return AGCState{entry->audio.gain, entry->audio.envelope};
}

std::size_t liveSpeakerCount()
{
    std::size_t count = 0;
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        if (!slotConnection(index)) {
            continue;
        }
        const SpeakerSlot& slot = speakerSlots[index];
        for (const SpeakerEntry& entry : slot.entries) {
            const EntryOwner owner = ownerOf(entry);
            count += owner.taken() && statePresent(entry, forgetCountsOf(slot, owner.client())) ? 1 : 0;
        }
    }
    return count;
}
