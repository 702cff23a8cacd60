// How the settings store is shared between the GUI thread and the audio threads, told once.
// Declares nothing: the code it describes is in the files named below. The protocol is also a
// Promela model beside this file (store_protocol.pml), which spin checks within small bounds
// (scripts/check-store-model.sh; what it covers is in docs/concurrency.md).
//
// THREADS
//   One GUI thread: menus, dialogs, the host's events, init and shutdown. Any number of audio
//   threads calling the voice hook (leveller/voice_hook.cpp). The client plays each connection
//   from one thread, but nothing here relies on it. The audio side never waits: no lock, no
//   allocation, no system call, no loop longer than the fixed number of slots or of entries in a
//   speaker's probe.
//
// WHO WRITES WHAT
//   settings/settings.h       The settings, the client-ID tables and the remembered tables, and
//   settings/client_identities.h  whom each client ID names: the GUI thread only, inside a
//                             StoreView or StoreEdit (storeMutex, which no audio thread takes).
//   settings/store_snapshot.h What the hook reads: immutable snapshots, built by the GUI thread
//                             at the end of every StoreEdit and published behind one atomic
//                             pointer (settings/snapshot_publication.cpp). A snapshot shares
//                             every table and chunk that did not change with the one before.
//   settings/speaker_slots.h  Per-connection slots, kMaxConnections of them:
//     slotTags[i]     free -> a connection: an audio thread's claim (compare-and-swap);
//                     a connection -> retiring -> free: the GUI thread's take-back.
//     visit           nobody -> inside: the entering thread (compare-and-swap);
//                     inside -> a snapshot's address: the thread inside, or the GUI thread for it,
//                     whichever compare-and-swap comes first; back to nobody: the thread, leaving.
//     forgets         the GUI thread only. Per client ID (speakerMarks): the version of the edit
//                     that last forgot its speaker (a mark), only where it can be (its own
//                     connection's slots and slots being taken back), and given back with the
//                     slot; per slot: a count, bumped to forget every speaker of the slot (at
//                     shutdown, and in a slot the forgotten speaker's tab claimed during the edit).
//     entries         the thread inside only (the visit keeps every other thread out): which
//                     entry of its probe a speaker has, and its state. A first buffer takes a
//                     free entry or one whose state no longer counts under its client ID's marks.
//     entry.heard     the thread inside, one relaxed store per buffer; read by heardGain, which
//                     reads entry.owner before and after it (a sequence lock: odd while the
//                     entry changes hands), so a gain is never shown for another speaker.
//                     Taking the slot back zeroes the entries (settings/discarded_pages.h).
//     adopted ring    records and head: the thread inside; tail: the GUI thread.
//
// ONE THREAD PER SLOT
//   A thread enters a slot by a compare-and-swap of its visit from nobody to inside. A second
//   thread arriving on the same connection finds it taken and passes its buffer untouched,
//   reading nothing; so does a buffer of a connection beyond the kMaxConnections slots. A failed
//   claim that finds the connection's own tag enters that slot, so that two threads claiming at
//   once share one. Should a slot free between their looks, they claim two; later buffers enter
//   the first in the order both sides look (speaker_slots.cpp probedIndex), the GUI side reads that one, and the close retires both.
//
// THE ORDERS THAT CARRY WEIGHT
//   1. Enter and take-back (Dekker): the thread swaps the visit in (seq_cst), then loads the tag
//      again (seq_cst); the GUI thread stores the retiring tag (seq_cst), then loads the visit
//      (seq_cst). One of them sees the other: the GUI thread frees the slot only while nobody is
//      inside, and a thread that came in meanwhile sees the retiring tag and leaves.
//   2. A forget is a mark, and needs no memory (settings.cpp forgetClient): the GUI thread stores
//      the version of the edit it is in as the speaker's mark (release) before anything else, and
//      every edit has its own version, published or not. A buffer reads the mark (acquire), then
//      fixes its snapshot, and uses the speaker's client-ID entries only from a snapshot at least
//      as new as the mark (speaker_slots.h forgottenSince), which was built after the forget
//      erased them. The mark goes only where the speaker can be when the GUI thread looks: the
//      slots its connection holds, and slots being taken back (a thread of any tab may still be
//      inside; all their states go with them). A speaker whose tab has no slot has no state to
//      forget, and a buffer of that tab that claims a free slot reads a snapshot that went out
//      after the edit ended, or, while the edit runs, one from before it, with the departed
//      speaker's entries and no mark: the free slots a forget passes are noted, and after the
//      edit's publication (seq_cst store, then a seq_cst look at their tags) each one its
//      connection claimed meanwhile has its forget count bumped (speaker_slots.cpp
//      forgetSpeakersOfSlotsClaimedMeanwhile), so no state begun there before counts after. So no mark lands in a slot another tab holds or is claiming, and a slot's marks go
//      when it is taken back (they name only edits older than any snapshot its next owner reads). Should that edit fail to publish (memory ran out), it
//      voids the entries of every snapshot older than itself (snapshot_publication.cpp entriesVoid). So once a forget is visible no buffer uses a
//      departed speaker's entries, whichever snapshot it was given and even when no snapshot
//      could be built: the next view or edit publishes again. Seeing the old mark, the buffer's state and
//      its queued adoption count under it, so its speaker's next buffer is a first buffer again
//      and the GUI side discards the adoption. A closed connection's slots are taken back at the
//      end of its edit; their order against the publication carries no weight, since a buffer of
//      the closed tab in between is a late one, whose slot a later view or edit takes back.
//      Nothing before a forget gives up for want of memory: a take-over of an adoption that cannot
//      get it leaves the record for a later view or edit, and a close erases its entries first and,
//      unable to note its connection, takes back every slot (settings.cpp takeOverAdoptions,
//      forgetConnectionEntries). A close is noted as closed before anything else, from a note made
//      beforehand; with none to be had, every later reconnect of any tab forgets what that tab
//      held, so that a late buffer's state never outlives its tab (settings.cpp forgetConnection).
//   3. Adoptions travel as copies (AdoptionRecord): a record is complete before the head moves
//      (release/acquire), and read before the tail moves past it (release/acquire). The GUI side
//      reads nothing but the records; one whose forget counts it has since bumped is dropped.
//      When the ring is full the adoption waits in the speaker's entry and is queued again at
//      its next buffer, one try per buffer. Whether an adoption gives way to a GUI change is one
//      rule, adoptionHolds (store_snapshot.h), called by both sides. A first buffer whose snapshot
//      is older than its speaker's mark adopts nothing (that forget's edit may have changed what is
//      remembered for them); the first later buffer that reads a snapshot as new as the mark does.
//   4. Slot reuse: before it frees a tag (release) the GUI thread drops its ring and zeroes its
//      entries and marks; the claiming compare-and-swap (acquire) shows the new owner all three. Entries are otherwise only ever taken, in probe order, so a speaker's
//      entry is never beyond an untaken one and both sides stop their look there.
//
// RECLAMATION OF SNAPSHOTS (snapshot_publication.cpp)
//   Every visit reads exactly one snapshot, named in its visit word. A retired snapshot is freed
//   when no slot's visit names it. A visit still inside with nothing named is given the published
//   snapshot by the GUI thread's compare-and-swap (inside -> published); the thread's own
//   compare-and-swap (inside -> what it loaded) then fails and returns that one. Why that is safe,
//   for a slot the GUI thread looks at after it stored a newer pointer (all seq_cst):
//   - nobody: the look came before the next visit's entry in the word's order, so that visit's
//     load of the pointer comes after the GUI thread's store and reads a newer snapshot.
//   - a snapshot's address: the visit reads that one until it leaves, and the GUI thread keeps it.
//   - inside: the GUI thread names the published one, which it keeps; or the thread named its
//     own first, which the failed compare-and-swap returns to the GUI thread.
//   A thread's own compare-and-swap succeeds only while no look of the GUI thread found the visit
//   inside with nothing named, so every look since its entry came before its load of the pointer,
//   or after its swap, and saw its snapshot. So a thread that stalls anywhere in a visit, between
//   entering and reading included, keeps one snapshot alive: at most kMaxConnections are retired.
//   A snapshot given by the GUI thread may be older than a mark the buffer read: order 2 covers it.
// SLOTS THAT COME BACK
//   A connection's close retires its slots. The GUI side remembers closed connections until a
//   later status event of theirs, and at every view and edit takes back slots that late buffers
//   claimed for one. Shutdown retires every slot, and so does init, since a buffer that was in the
//   hook at shutdown claims a slot afterwards and its tab may close before init; a slot with a
//   thread inside comes back at a later view or edit. Init also forgets which connections had
//   closed: one may have connected again while no status event reached the plug-in.
//
// EXIT
//   The load values are constant and never destroyed; when the library's data is torn down
//   (unload, or the exit handlers while an audio thread still plays) the pointer goes back to
//   them, a visit with nothing named is given them, and the snapshots still named in a visit
//   (one per slot at most) are left to the process's end, never freed.
//
// COST PER BUFFER
//   Two locked instructions: the compare-and-swap that enters and the one that names the
//   snapshot. Everything else is a plain load or store on x86: the home tag, the tag again, the
//   two forget marks, the snapshot pointer, the speaker's probe up to its entry (and the marks of
//   the speakers in the entries before it), the heard-gain store and the store that leaves.
