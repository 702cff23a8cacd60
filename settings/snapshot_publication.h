// How the GUI thread hands a new snapshot to the audio threads, and when it may free an old one
// (the argument is in settings/store_concurrency.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "settings/speaker_slots.h"
#include "settings/store_snapshot.h"

// Audio thread, inside its slot and after it read the forget counts: the snapshot this buffer
// reads, named in the slot's visit so that the GUI thread keeps it until the buffer has left;
// the published one of the moment the GUI thread looked, should it have looked first.
const StoreSnapshot& readSnapshot(SpeakerSlot& slot);

// Audio thread, after readSnapshot: whether the snapshot's client-ID entries for this speaker may
// be a departed speaker's (older than the speaker's forget mark, or than an edit that forgot
// someone and could not publish), so that the buffer must not use them.
bool entriesVoid(const StoreSnapshot& snapshot, ForgetCounts counts);

// GUI thread: an edit of `version` forgot someone and could not publish its snapshot, so that a
// buffer of a speaker whose slot had no mark to take may meet that speaker's entries.
void voidEntriesBefore(std::uint64_t version);

// GUI thread. Makes `next` the snapshot every buffer that enters from now on reads; the old one
// is retired and freed once no slot's visit names it.
void publishSnapshot(std::unique_ptr<StoreSnapshot> next);
// Frees the retired snapshots that no audio thread can read any more.
void freeUnreadSnapshots();
// Snapshots replaced but not yet freed, because an audio thread still reads them: one per slot at most.
std::size_t retiredSnapshotCount();
