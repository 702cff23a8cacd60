// How the GUI thread hands a new snapshot to the audio threads, and when it may free an old one
// (the argument is in settings/store_concurrency.h).
#pragma once

#include <cstddef>
#include <memory>

#include "settings/speaker_slots.h"
#include "settings/store_snapshot.h"

// Audio thread, inside its slot and after it read the forget counts: the snapshot this buffer
// reads, named in the slot's visit so that the GUI thread keeps it until the buffer has left;
// the published one of the moment the GUI thread looked, should it have looked first.
const StoreSnapshot& readSnapshot(SpeakerSlot& slot);

// GUI thread. Makes `next` the snapshot every buffer that enters from now on reads; the old one
// is retired and freed once no slot's visit names it.
void publishSnapshot(std::unique_ptr<StoreSnapshot> next);
// Frees the retired snapshots that no audio thread can read any more.
void freeUnreadSnapshots();
// Snapshots replaced but not yet freed, because an audio thread still reads them: one per slot at most.
std::size_t retiredSnapshotCount();
