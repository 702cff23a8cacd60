// How the GUI thread hands a new snapshot to the audio threads, and when it may free an old one.
#pragma once

#include <memory>

#include "settings/store_snapshot.h"

// Audio thread, inside its speaker slot (which keeps what it loads alive until it leaves).
const StoreSnapshot& currentSnapshot();

// GUI thread. Makes `next` the snapshot every buffer that starts from now on reads; the old one
// is retired and freed once every slot has left the buffer that might be reading it.
void publishSnapshot(std::unique_ptr<StoreSnapshot> next);
// Frees the retired snapshots that no audio thread can read any more.
void freeUnreadSnapshots();
