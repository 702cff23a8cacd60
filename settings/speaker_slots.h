// The per-connection slots in which the audio threads keep their speakers' AGC state.
//
// Each server connection's buffers come from one audio thread at a time, so a slot belongs to
// the thread that plays its connection: only that thread writes a speaker's carried state and
// adoption. The GUI thread writes only the atomic counters with which it forgets speakers and
// takes slots back, and reads an adoption only after the ring below has handed it over.
// Everything is preallocated (zero, so untouched pages stay out of memory); the audio side never
// allocates, locks or loops longer than the fixed number of slots.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "leveller/agc_state.h"
#include "settings/client_key.h"

constexpr std::size_t kMaxConnections = 8;
constexpr std::size_t kClientIdCount = 65536;  // anyID is 16 bits

// What a speaker's first buffer took over from the remembered tables, and against which
// snapshot version.
struct Adoption {
    bool ignored = false;
    bool hasTarget = false;
    bool hasBoost = false;
    bool boost = false;
    float targetDB = 0.0f;
    std::uint64_t basedOn = 0;
};

struct SpeakerEntry {
    // GUI thread: bumped to forget this speaker; its next buffer is a first buffer again.
    std::atomic<std::uint32_t> forgets{0};
    // The slot's audio thread only, from here on.
    std::uint32_t forgetsSeen = 0;
    std::uint32_t slotForgetsSeen = 0;
    bool live = false;
    Adoption adoption;
    float gain = 0.0f;      // AGCState, valid while live (zero-initialised so the table costs no
    float envelope = 0.0f;  // resident memory until a speaker with that client ID speaks)
    // The target amplitude of the last target level levelled with, as the leveller computed it.
    bool hasAmplitude = false;
    float amplitudeTargetDB = 0.0f;
    float amplitude = 0.0f;
    // The gain after the last buffer for the GUI thread: heardLife (set when the state starts) in the
    // high half, the gain's bits in the low half, one relaxed store per buffer. Zero: never heard.
    std::uint64_t heardLife = 0;
    std::atomic<std::uint64_t> heard{0};
};

struct SpeakerSlot {
    // 0 free, 1 being taken back by the GUI thread, else the connection ID + 2.
    std::atomic<std::uint64_t> tag{0};
    // Threads inside the slot (a thread of another connection may look in and back out).
    std::atomic<std::uint32_t> members{0};
    // Buffers the owning thread has finished here; with the member count it tells the GUI thread
    // which snapshots the slot may still read.
    std::atomic<std::uint64_t> leaves{0};
    // GUI thread: bumped to forget every speaker of the slot.
    std::atomic<std::uint32_t> forgets{0};
    // Adoptions waiting for the GUI thread: client IDs, written by the owner, read by the GUI thread.
    // A client ID is queued at most once until it is forgotten, and forgetting drains first, so
    // the ring never overflows.
    std::atomic<std::uint32_t> adoptedHead{0};
    std::atomic<std::uint32_t> adoptedTail{0};
    anyID adopted[kClientIdCount] = {};
    SpeakerEntry entries[kClientIdCount];
};

constexpr std::uint64_t kFreeSlot = 0;
constexpr std::uint64_t kRetiringSlot = 1;
constexpr std::uint64_t kSlotTagOffset = 2;

extern SpeakerSlot speakerSlots[kMaxConnections];

// Audio thread. The slot that plays this connection, claimed if it has none and entered;
// null when every slot is taken (the buffer then passes untouched).
SpeakerSlot* enterSpeakerSlot(uint64 connection);
void leaveSpeakerSlot(SpeakerSlot& slot);

// Audio thread, inside the slot. Whether the speaker's state is still current.
bool speakerIsLive(const SpeakerSlot& slot, anyID client);
// Starts a fresh state for a first buffer; returns the entry to fill the adoption into.
SpeakerEntry& startSpeaker(SpeakerSlot& slot, anyID client);
// Hands a first buffer's adoption to the GUI thread.
void queueAdoption(SpeakerSlot& slot, anyID client);
// At the end of a levelled buffer.
inline void publishHeardGain(SpeakerEntry& entry, float gain)
{
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof gain);
    __builtin_memcpy(&bits, &gain, sizeof bits);
    entry.heard.store(entry.heardLife | bits, std::memory_order_relaxed);
}

// GUI thread. The slot of a connection, or null.
SpeakerSlot* findSpeakerSlot(uint64 connection);
// Forgets one speaker, all of a connection (its slot is taken back once no thread is in it),
// or every speaker.
void forgetSpeakerState(ClientKey key);
void releaseConnectionSlot(uint64 connection);
void forgetAllSpeakerStates();
// Frees slots of closed connections that no thread is in any more.
void reclaimRetiredSlots();
// GUI thread: the speaker's AGC gain after its last buffer, or nothing while it has no AGC state.
std::optional<float> heardGain(ClientKey key);

// The carried state of a speaker; only while no buffer of its connection is being levelled
// (tests, tools). Empty when the speaker has none.
std::optional<AGCState> carriedState(ClientKey key);
std::size_t liveSpeakerCount();
