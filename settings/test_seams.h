// Named points at which a test build of the store can hold a thread, so that a test plays an
// interleaving that ordinary timing reaches only by chance. The shipped plug-in has none: the
// macro is empty unless CALMVOICE_TEST_SEAMS is defined (only the tests' own build of the store).
#pragma once

#if defined(CALMVOICE_TEST_SEAMS)

enum class SeamPoint {
    BeforeSlotEntry,    // an audio thread found its slot's tag and has not yet entered
    AfterSlotEntry,     // an audio thread is inside its slot and has read nothing yet
    AfterSnapshotLoad,  // an audio thread holds the snapshot it loaded, before it reads anything in it
    BeforeSlotClaim,    // an audio thread found no slot for its connection and is about to claim one
    WhileEntryChangesHands,  // an audio thread is handing a speaker entry to a new speaker
    AfterSlotLook,           // the GUI thread, forgetting a speaker, has read one slot's tag
    BetweenOwnerAndGain,     // the GUI thread has found a speaker's entry and not yet read its gain
    BeforeSnapshotNamed,     // an audio thread loaded the snapshot pointer and has not named it yet
    BeforeEntriesDiscarded,  // the GUI thread taking a slot back has reset its counts and ring
};

// Set by a test; called on the thread that reaches the point.
extern void (*testSeam)(SeamPoint point);

#define CALMVOICE_SEAM(point)                  \
    do {                                       \
        if (testSeam != nullptr) {             \
            testSeam(SeamPoint::point);        \
        }                                      \
    } while (false)

#else

#define CALMVOICE_SEAM(point) \
    do {                      \
    } while (false)

#endif
