// The per-connection slots in which the audio threads keep their speakers' AGC state. Who writes
// which field, and the orders that carry weight, are told once in settings/store_concurrency.h.
// Everything is preallocated and zero (so untouched pages stay out of memory); the audio side never
// allocates, locks or loops longer than the fixed number of slots or a speaker's probe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "settings/agc_state.h"
#include "settings/client_key.h"
#include "settings/quiet_pauses_state.h"

constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kClientIdCount = 65536;  // anyID is 16 bits
// Speakers with an AGC state per slot, for a server of about a thousand who have spoken. A speaker's
// entry is one of the kSpeakerProbe entries from its client ID's home; with all of them held by
// present speakers, its buffers pass untouched, as those of a connection beyond the slots do.
constexpr std::size_t kSpeakersPerSlot = 1024;
constexpr std::size_t kSpeakerProbe = 64;
constexpr std::size_t kSpeakerHomeBits = 10;
static_assert(std::size_t{1} << kSpeakerHomeBits == kSpeakersPerSlot);

// The first entry of a client ID's probe. Servers hand out client IDs one after another: the
// remainder's bits reversed still puts any kSpeakersPerSlot consecutive IDs in entries of their
// own, and spreads a run of them over the table (of 64, one in each aligned 16 entries), so that
// a run that stays (a channel that filled at once) leaves room for the later IDs that share its
// remainders.
constexpr std::size_t speakerHome(anyID client)
{
    std::size_t remainder = client % kSpeakersPerSlot;
    std::size_t home = 0;
    for (std::size_t bit = 0; bit < kSpeakerHomeBits; ++bit) {
        home = home << 1 | (remainder & 1);
        remainder >>= 1;
    }
    return home;
}
// Adoptions waiting for the GUI thread, per slot; when full, a speaker's adoption waits in its
// own entry and is queued again at its next buffer.
constexpr std::size_t kAdoptionRingSize = 256;
constexpr std::size_t kPageSize = 4096;

// Who owns a slot: nobody, the GUI thread taking it back, or one connection.
class SlotTag {
public:
    static constexpr SlotTag free() { return SlotTag(kFree); }
    static constexpr SlotTag retiring() { return SlotTag(kRetiring); }
    // Empty for the few connection IDs too large to be told apart from the two states above.
    static std::optional<SlotTag> of(uint64 connection)
    {
        return connection <= UINT64_MAX - kOffset ? std::optional<SlotTag>(SlotTag(connection + kOffset)) : std::nullopt;
    }
    static constexpr SlotTag fromBits(std::uint64_t bits) { return SlotTag(bits); }

    constexpr std::uint64_t bits() const { return bits_; }
    constexpr bool isConnection() const { return bits_ >= kOffset; }
    constexpr uint64 connection() const { return bits_ - kOffset; }
    constexpr bool operator==(SlotTag other) const { return bits_ == other.bits_; }
    constexpr bool operator!=(SlotTag other) const { return bits_ != other.bits_; }

private:
    static constexpr std::uint64_t kFree = 0;
    static constexpr std::uint64_t kRetiring = 1;
    static constexpr std::uint64_t kOffset = 2;
    constexpr explicit SlotTag(std::uint64_t bits) : bits_(bits) {}
    std::uint64_t bits_;
};

// The speaker's forget mark and its slot's forget count when a buffer looked. A speaker's state
// and adoption count while both are still what its first buffer saw.
struct ForgetCounts {
    std::uint32_t speaker = 0;
    std::uint32_t slot = 0;

    bool operator==(const ForgetCounts& other) const { return speaker == other.speaker && slot == other.slot; }
    bool operator!=(const ForgetCounts& other) const { return !(*this == other); }
};

// What a speaker's first buffer took over from the remembered tables, and against which
// snapshot version.
struct Adoption {
    std::uint64_t basedOn = 0;
    float targetDB = 0.0f;
    bool ignored = false;
    bool hasTarget = false;
    bool hasBoost = false;
    bool boost = false;
};

// An adoption as the ring hands it to the GUI thread: a copy, with the counts it was made under.
struct AdoptionRecord {
    anyID client = 0;
    ForgetCounts madeUnder;
    Adoption adoption;
};

// Only the audio thread inside the slot reads or writes these.
struct SpeakerAudioState {
    ForgetCounts seen;  // the counts of the speaker's first buffer
    Adoption adoption;
    // The gain of the leveller that levelled last, and the exact leveller's envelope: AGCState,
    // valid while live (zero-initialised so the table costs no resident memory until a speaker with
    // that client ID speaks).
    float gain = 0.0f;
    float envelope = 0.0f;
    // The target amplitude of the last target level levelled with, as the leveller computed it.
    float amplitudeTargetDB = 0.0f;
    float amplitude = 0.0f;
    bool live = false;
    bool hasAmplitude = false;
    bool adoptionUnqueued = false;  // the ring was full at the first buffer
    bool adoptionOwed = false;      // the first buffer's snapshot was older than its forget
    // Quiet pauses levelled the last buffer; its state is valid while this holds.
    bool levelledQuietly = false;
    QuietPausesState quiet;
};

// Which speaker an entry holds: how many times it was taken (high bits) and the client ID (low 16);
// zero while never taken. The audio thread inside writes it, the GUI thread reads it around
// `heard` as a sequence lock: the count is odd while the entry changes hands.
class EntryOwner {
public:
    static constexpr EntryOwner fromBits(std::uint64_t bits) { return EntryOwner(bits); }
    constexpr std::uint64_t bits() const { return bits_; }
    constexpr bool taken() const { return bits_ != 0; }
    constexpr bool changing() const { return (takes() & 1) != 0; }
    constexpr anyID client() const { return static_cast<anyID>(bits_ & 0xFFFF); }
    // From a settled owner to the changing one, and from that to the new speaker's.
    constexpr EntryOwner changingHands() const { return EntryOwner((takes() + 1) << 16); }
    constexpr EntryOwner takenBy(anyID client) const { return EntryOwner((takes() + 1) << 16 | client); }

private:
    constexpr explicit EntryOwner(std::uint64_t bits) : bits_(bits) {}
    constexpr std::uint64_t takes() const { return bits_ >> 16; }
    std::uint64_t bits_;
};

// Two cache lines per speaker: the exact leveller's state and the store's words in the first, the
// quiet-pauses leveller's in the second.
struct alignas(64) SpeakerEntry {
    // Written by the audio thread inside when a first buffer takes the entry; read by the GUI thread.
    std::atomic<std::uint64_t> owner{0};
    // Written by the audio thread after each buffer, read by the GUI thread: the generation of
    // the state (forget counts + 1) in the high half, the bits of its gain in the low half.
    std::atomic<std::uint64_t> heard{0};
    SpeakerAudioState audio;
};
static_assert(sizeof(SpeakerEntry) == 128);

// A slot's visit word: nobody inside, a thread inside that has not yet fixed its snapshot, or the
// address of the snapshot the thread inside reads (fixed by that thread, or by the GUI thread for it).
constexpr std::uintptr_t kNoVisit = 0;
constexpr std::uintptr_t kVisitNotReading = 1;

// Page-aligned as its entries are (clang refuses a smaller alignment than a member's).
struct alignas(kPageSize) SpeakerSlot {
    // Taken by one compare-and-swap from kNoVisit, so a second thread finds it taken; then set once,
    // by a second compare-and-swap from kVisitNotReading, to the snapshot this visit reads.
    std::atomic<std::uintptr_t> visit{kNoVisit};
    // Written by the GUI thread: bumped to forget every speaker of the slot.
    std::atomic<std::uint32_t> forgets{0};
    // The adoption ring: the thread inside writes records and the head, the GUI thread the tail.
    std::atomic<std::uint32_t> adoptedHead{0};
    std::atomic<std::uint32_t> adoptedTail{0};
    AdoptionRecord adopted[kAdoptionRingSize];
    // Written by the GUI thread, read by the audio thread: per client ID, the (low 32 bits of the)
    // version of the edit that last forgot its speaker while this slot played its connection or
    // was being taken back.
    // Edit versions grow with every edit, published or not. Untouched pages of it cost no memory,
    // and taking the slot back gives its pages back.
    alignas(kPageSize) std::atomic<std::uint32_t> speakerMarks[kClientIdCount]{};
    // Whole pages, so that taking the slot back gives them back (settings/discarded_pages.h).
    alignas(kPageSize) SpeakerEntry entries[kSpeakersPerSlot];
};
static_assert(sizeof(SpeakerEntry) * kSpeakersPerSlot % kPageSize == 0);
// The first page of zeroed data may be the file's own, shared with the initialised data before it,
// and a discarded file page comes back as the file's bytes: the entries never start a slot.
static_assert(offsetof(SpeakerSlot, entries) >= kPageSize);

// The tags in one contiguous array: a connection's home tag is one load, and a look at every tag (a
// first buffer, or a connection beyond the slots) reads four adjacent cache lines.
extern std::atomic<std::uint64_t> slotTags[kMaxConnections];
extern SpeakerSlot speakerSlots[kMaxConnections];

// ---- Audio thread ----

// Enters the slot that plays this connection, claiming one if it has none. Null when another
// thread is inside that slot or every slot is taken: the buffer then passes untouched.
SpeakerSlot* enterSpeakerSlot(uint64 connection);
void leaveSpeakerSlot(SpeakerSlot& slot);
// Inside the slot, before the snapshot is fixed.
ForgetCounts forgetCountsNow(const SpeakerSlot& slot, anyID client);
// Whether a snapshot of `version` is older than the speaker's last forget (the forget counts it
// read), so that its client-ID entries may be a departed speaker's and must not be used.
bool forgottenSince(ForgetCounts counts, std::uint64_t version);
// The speaker's entry, with `current` set when its state counts under these forget counts (a
// steady buffer); otherwise the entry a first buffer would take, the speaker's stale one or a
// free one. Null when every entry of the speaker's probe holds a present speaker.
struct SpeakerLookup {
    SpeakerEntry* entry = nullptr;
    bool current = false;
};
SpeakerLookup lookUpSpeaker(SpeakerSlot& slot, anyID client, ForgetCounts counts);
// A first buffer: the entry taken for the speaker, with a fresh state that counts while the
// forget counts stay as they are now.
void startSpeaker(SpeakerEntry& entry, anyID client, ForgetCounts counts);
// Hands a first buffer's adoption to the GUI thread; false when the ring is full.
bool queueAdoption(SpeakerSlot& slot, anyID client, const SpeakerAudioState& state);
// The gain the GUI thread may show; one relaxed store.
void publishHeardGain(SpeakerEntry& entry, float gain);

// ---- GUI thread ----

// The slot a connection's buffers enter (the first of its slots in the order they look), or null.
SpeakerSlot* findSpeakerSlot(uint64 connection);
// The connection a slot is tagged with, if any.
std::optional<uint64> slotConnection(std::size_t index);
// The forget counts the GUI thread last set for a speaker of this slot.
ForgetCounts forgetCountsOf(const SpeakerSlot& slot, anyID client);
// Forgets one speaker in the edit that publishes `version`: its mark becomes that version in
// every slot of its connection and every slot being taken back, so that every older snapshot is
// read there without its client-ID entries. Needs no memory.
void forgetSpeakerState(ClientKey key, std::uint64_t version);
// After the edit's snapshot went out (or could not): a slot a forget of the edit found free may
// have been claimed since by the forgotten speaker's connection, whose buffer then read the
// snapshot from before the edit with no mark; every speaker of such a slot is forgotten. Needs no memory.
void forgetSpeakersOfSlotsClaimedMeanwhile();
// Forgets every speaker of every slot.
void forgetAllSpeakerStates();
// Takes back every slot of the connection, or every slot: each comes back free once no thread is
// in it (now, or at a later call of reclaimRetiredSlots).
void retireConnectionSlots(uint64 connection);
void retireAllSlots();
void reclaimRetiredSlots();
// The speaker's AGC gain after its last buffer, or nothing while it has no AGC state.
std::optional<float> heardGain(ClientKey key);
// Whether a speaker without an AGC state would get one at its next buffer as things stand: not when
// every slot is held by another connection (a tab beyond the slots), nor when every entry of its
// probe holds a present speaker. Its buffers then pass untouched.
enum class SpeakerRoom { Room, NoSlot, TableFull };
SpeakerRoom speakerRoom(ClientKey key);

// The carried state of a speaker; only while no buffer of its connection is being levelled
// (tests, tools). Empty when the speaker has none.
std::optional<AGCState> carriedState(ClientKey key);
std::size_t liveSpeakerCount();
