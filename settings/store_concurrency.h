// How the settings store is shared between the GUI thread and the audio threads, told once.
// Declares nothing: the code it describes is in the files named below.
//
// THREADS
//   One GUI thread: menus, dialogs, the host's events, init and shutdown. Any number of audio
//   threads calling the voice hook (leveller/voice_hook.cpp). The client plays each connection
//   from one thread, but nothing here relies on it. The audio side never waits: no lock, no
//   allocation, no system call, no loop longer than the fixed number of slots.
//
// WHO WRITES WHAT
//   settings/settings.h       The settings, the client-ID tables and the remembered tables: the
//                             GUI thread only, inside a StoreView or StoreEdit (storeMutex, which
//                             no audio thread takes).
//   settings/store_snapshot.h What the hook reads: immutable snapshots, built by the GUI thread
//                             at the end of every StoreEdit and published behind one atomic
//                             pointer (settings/snapshot_publication.cpp). A snapshot shares
//                             every table and chunk that did not change with the one before.
//   settings/speaker_slots.h  Per-connection slots, kMaxConnections of them:
//     slotTags[i]     free -> a connection: an audio thread's claim (compare-and-swap);
//                     a connection -> retiring -> free: the GUI thread's take-back.
//     busy            the thread inside: taken by one exchange when it enters, cleared when it leaves.
//     reading         the thread inside: version + 1 of the snapshot it reads, 0 before it loaded one.
//     forgets         the GUI thread only, per slot and per speaker: bumped to forget.
//     entry.audio     the thread inside only (busy keeps every other thread out).
//     entry.heard     the thread inside, one relaxed store per buffer; read by heardGain.
//     adopted ring    records and head: the thread inside; tail: the GUI thread.
//
// ONE THREAD PER SLOT
//   A thread enters a slot by exchanging its busy flag to 1. A second thread arriving on the same
//   connection finds it taken and passes its buffer untouched, reading nothing; so does a buffer
//   of a connection beyond the kMaxConnections slots. A failed claim that finds the connection's
//   own tag enters that slot, so that two threads claiming at once share one. Should a slot free
//   between their looks, they claim two; later buffers enter the first in the order both sides
//   look (speaker_slots.cpp probedIndex), the GUI side reads that one, and the close retires both.
//
// THE ORDERS THAT CARRY WEIGHT
//   1. Enter and take-back (Dekker): the thread exchanges busy (seq_cst), then loads the tag
//      again (seq_cst); the GUI thread stores the retiring tag (seq_cst), then loads busy
//      (seq_cst). One of them sees the other: the GUI thread frees the slot only while nobody is
//      inside, and a thread that came in meanwhile sees the retiring tag and leaves.
//   2. Publish, then forget (settings.cpp publishThenForget): the GUI thread publishes the
//      snapshot without a leaving speaker's entries, then bumps the forget counts (release). A
//      buffer reads the counts (acquire) before it loads the snapshot. Seeing a moved count, it
//      reads that snapshot or a newer one; seeing the old count, its state and its queued
//      adoption count under the old count, so its speaker's next buffer is a first buffer again
//      and the GUI side discards the adoption.
//   3. Adoptions travel as copies (AdoptionRecord): a record is complete before the head moves
//      (release/acquire), and read before the tail moves past it (release/acquire). The GUI side
//      reads nothing but the records; one whose forget counts it has since bumped is dropped.
//      When the ring is full the adoption waits in the speaker's entry and is queued again at
//      its next buffer, one try per buffer. Whether an adoption gives way to a GUI change is one
//      rule, adoptionHolds (store_snapshot.h), called by both sides.
//   4. Slot reuse: before it frees a tag (release) the GUI thread bumps the slot's forget count
//      and drops its ring; the claiming compare-and-swap (acquire) shows the new owner both.
//
// RECLAMATION OF SNAPSHOTS (snapshot_publication.cpp)
//   A retired snapshot of version v is freed when, for every slot, busy is 0 or reading holds a
//   version other than v. Why that is safe, for a slot the GUI thread looks at after v was
//   replaced (its store of the pointer, then its load of busy, all seq_cst):
//   - busy 0: the load read a value before the next visit's exchange in the flag's order, so that
//     visit's load of the pointer comes after the GUI thread's store and reads a newer snapshot;
//     every visit before it has left, and its release of busy is acquired by the GUI's load.
//   - busy 1 and reading some w != v: the GUI's acquiring load of busy synchronises with the
//     visit's exchange, which acquired the previous visit's release of busy, after which that
//     visit had stored reading = 0. So the GUI thread sees this visit's own version (or 0, and
//     keeps v), never an older visit's; this visit reads only w, and later visits enter after
//     the GUI's load and read a newer pointer.
//   A thread that stalls in the host keeps at most the one snapshot it reads alive.
//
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
//   them, and a snapshot some thread may still read is left to the process's end.
//
// COST PER BUFFER
//   One locked instruction, the exchange of busy. Everything else is a plain load or store on
//   x86: the home tag, the tag again, the two forget counts, the snapshot pointer, the reading
//   store, the heard-gain store and the two stores that leave.
#pragma once
