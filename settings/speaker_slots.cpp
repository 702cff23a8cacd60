#include "settings/speaker_slots.h"

#include <cstring>
#include <limits>

SpeakerSlot speakerSlots[kMaxConnections];

namespace {

std::uint64_t tagOf(uint64 connection)
{
    return connection + kSlotTagOffset;
}

// Dekker with the GUI thread's take-back: we announce ourselves, then look at the tag again;
// it stores the retiring tag, then counts members. One of the two sees the other.
// Which life of an entry a published gain belongs to: the forget counts it started under, summed
// (only the GUI thread bumps them, so any forget changes the sum), with the top bit marking
// "heard" so that a never-written zero word never matches.
constexpr std::uint64_t kHeardMark = std::uint64_t{1} << 63;
constexpr int kHeardLifeShift = 32;

std::uint64_t heardLifeOf(std::uint32_t entryForgets, std::uint32_t slotForgets)
{
    const std::uint32_t sum = entryForgets + slotForgets;
    return kHeardMark | (std::uint64_t{sum & 0x7FFFFFFFu} << kHeardLifeShift);
}

bool tryEnter(SpeakerSlot& slot, std::uint64_t tag)
{
    slot.members.fetch_add(1, std::memory_order_seq_cst);
    if (slot.tag.load(std::memory_order_seq_cst) != tag) {
        slot.members.fetch_sub(1, std::memory_order_release);
        return false;
    }
    return true;
}

}  // namespace

SpeakerSlot* enterSpeakerSlot(uint64 connection)
{
    if (connection > std::numeric_limits<std::uint64_t>::max() - kSlotTagOffset) {
        return nullptr;
    }
    const std::uint64_t tag = tagOf(connection);
    for (SpeakerSlot& slot : speakerSlots) {
        if (slot.tag.load(std::memory_order_acquire) == tag) {
            return tryEnter(slot, tag) ? &slot : nullptr;
        }
    }
    for (SpeakerSlot& slot : speakerSlots) {
        std::uint64_t expected = kFreeSlot;
        if (slot.tag.compare_exchange_strong(expected, tag, std::memory_order_seq_cst)) {
            return tryEnter(slot, tag) ? &slot : nullptr;
        }
    }
    return nullptr;
}

void leaveSpeakerSlot(SpeakerSlot& slot)
{
    // Only the owner gets here, so it is the count's only writer.
    slot.leaves.store(slot.leaves.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    slot.members.fetch_sub(1, std::memory_order_release);
}

bool speakerIsLive(const SpeakerSlot& slot, anyID client)
{
    const SpeakerEntry& entry = slot.entries[client];
    return entry.live && entry.forgetsSeen == entry.forgets.load(std::memory_order_acquire) &&
           entry.slotForgetsSeen == slot.forgets.load(std::memory_order_acquire);
}

SpeakerEntry& startSpeaker(SpeakerSlot& slot, anyID client)
{
    SpeakerEntry& entry = slot.entries[client];
    entry.forgetsSeen = entry.forgets.load(std::memory_order_acquire);
    entry.slotForgetsSeen = slot.forgets.load(std::memory_order_acquire);
    entry.live = true;
    entry.adoption = Adoption{};
    const AGCState fresh;
    entry.gain = fresh.gain;
    entry.envelope = fresh.envelope;
    entry.hasAmplitude = false;
    entry.heardLife = heardLifeOf(entry.forgetsSeen, entry.slotForgetsSeen);
    return entry;
}

void queueAdoption(SpeakerSlot& slot, anyID client)
{
    const std::uint32_t head = slot.adoptedHead.load(std::memory_order_relaxed);
    if (head - slot.adoptedTail.load(std::memory_order_acquire) >= kClientIdCount) {
        return;  // cannot happen: each client ID is queued at most once between drains
    }
    slot.adopted[head % kClientIdCount] = client;
    slot.adoptedHead.store(head + 1, std::memory_order_release);
}

SpeakerSlot* findSpeakerSlot(uint64 connection)
{
    if (connection > std::numeric_limits<std::uint64_t>::max() - kSlotTagOffset) {
        return nullptr;
    }
    for (SpeakerSlot& slot : speakerSlots) {
        if (slot.tag.load(std::memory_order_seq_cst) == tagOf(connection)) {
            return &slot;
        }
    }
    return nullptr;
}

void forgetSpeakerState(ClientKey key)
{
    if (SpeakerSlot* slot = findSpeakerSlot(key.connection)) {
        slot->entries[key.client].forgets.fetch_add(1, std::memory_order_seq_cst);
    }
}

void releaseConnectionSlot(uint64 connection)
{
    if (SpeakerSlot* slot = findSpeakerSlot(connection)) {
        slot->tag.store(kRetiringSlot, std::memory_order_seq_cst);
        reclaimRetiredSlots();
    }
}

void forgetAllSpeakerStates()
{
    for (SpeakerSlot& slot : speakerSlots) {
        slot.forgets.fetch_add(1, std::memory_order_seq_cst);
    }
}

void reclaimRetiredSlots()
{
    for (SpeakerSlot& slot : speakerSlots) {
        if (slot.tag.load(std::memory_order_seq_cst) != kRetiringSlot ||
            slot.members.load(std::memory_order_seq_cst) != 0) {
            continue;
        }
        // No thread is inside and none can get in: every entry is made stale for the next owner,
        // and what the closed connection adopted is dropped with it.
        slot.forgets.fetch_add(1, std::memory_order_relaxed);
        slot.adoptedTail.store(slot.adoptedHead.load(std::memory_order_acquire), std::memory_order_relaxed);
        slot.tag.store(kFreeSlot, std::memory_order_release);
    }
}

std::optional<float> heardGain(ClientKey key)
{
    const SpeakerSlot* slot = findSpeakerSlot(key.connection);
    if (slot == nullptr) {
        return std::nullopt;
    }
    const SpeakerEntry& entry = slot->entries[key.client];
    const std::uint64_t heard = entry.heard.load(std::memory_order_relaxed);
    const std::uint64_t life = heardLifeOf(entry.forgets.load(std::memory_order_relaxed),
                                           slot->forgets.load(std::memory_order_relaxed));
    constexpr std::uint64_t kGainBits = 0xFFFFFFFFu;
    if ((heard & ~kGainBits) != life) {
        return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>(heard & kGainBits);
    float gain = 0.0f;
    std::memcpy(&gain, &bits, sizeof gain);
    return gain;
}

std::optional<AGCState> carriedState(ClientKey key)
{
    const SpeakerSlot* slot = findSpeakerSlot(key.connection);
    if (slot == nullptr || !speakerIsLive(*slot, key.client)) {
        return std::nullopt;
    }
    const SpeakerEntry& entry = slot->entries[key.client];
    return AGCState{entry.gain, entry.envelope};
}

std::size_t liveSpeakerCount()
{
    std::size_t count = 0;
    for (const SpeakerSlot& slot : speakerSlots) {
        if (slot.tag.load(std::memory_order_acquire) < kSlotTagOffset) {
            continue;
        }
        for (std::size_t client = 0; client < kClientIdCount; ++client) {
            count += speakerIsLive(slot, static_cast<anyID>(client)) ? 1 : 0;
        }
    }
    return count;
}
