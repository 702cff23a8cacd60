/* The settings store's protocol between the GUI thread and the audio threads, as a Promela model
 * that spin checks exhaustively (scripts/check-store-model.sh). The argument it checks is told in
 * settings/store_concurrency.h; each step below names the function and statement it stands for.
 *
 * A slot's table of speakers stands as the one entry of its connection's one client: which entry
 * of its probe a speaker has, entries taken over from speakers whose state no longer counts, and
 * the sequence lock of heardGain are left to settings/store_concurrency.h and the tests.
 *
 * Bounds: 2 slots, 2 connections with one client each (connection c's home slot is c), 2 audio
 * threads that play BUFFERS buffers each, of any connection, and a GUI thread that takes GUI_STEPS actions
 * (edits of connection 0: an entry set, a leave, a leave and the next holder's entry set in one
 * edit, a close, a reconnect; shutdown; init, which opens what was closed; a view that publishes
 * what is owed), one of whose publications, take-overs of an adoption, notes of a closed connection or notes of its slots may fail (memory ran
 * out), and then exits. The client's identifier is remembered, so every first buffer adopts. One audio thread plays connection 0, the other either.
 * Memory is sequentially consistent: every atomic the argument leans on is seq_cst, or a store
 * and a load whose order x86-TSO keeps (settings/store_concurrency.h).
 *
 * A mutation, chosen with -D, puts one fault in, and the check must then fail:
 *   NO_RECHECK        tryEnter does not load the tag again after entering (the Dekker half)
 *   FREE_BEFORE_BUMP  reclaimRetiredSlots frees the tag before it drops the slot's ring and gives
 *                     its entries and marks back
 *   INSIDE_IS_IDLE    the reclamation reads a visit with nothing named as nobody inside
 *   NO_PIN            the reclamation keeps every snapshot for a visit with nothing named
 *   NO_VOID           the hook uses a snapshot's entries whatever the speaker's mark says
 *   NO_FAILED_VOID    a failed publication does not void older snapshots' entries
 *   NO_MADE_UNDER     the take-over of an adoption does not compare its forget counts
 *   MARK_AFTER_RETIRE a leave stores its mark only after the publication (the old order), so
 *                     a failed publication loses it
 *   TAKEOVER_ABANDONS a view or edit whose take-over of an adoption runs out of memory gives up,
 *                     a leave's forget with it
 *   DISCONNECT_ABANDONS a disconnect that cannot note its connection (memory ran out) erases
 *                     nothing
 *   CLOSE_NOTE_LOST   a close that cannot note its connection (memory ran out) leaves nothing
 *                     for the reconnect to see, so a late buffer's state outlives the tab
 * Former rules the model holds without, so they are gone and no mutation: MARKS_IN_FREE_SLOTS (a
 * leave also marks every free slot; a deterministic test shows what it broke), RETIRE_BEFORE_PUBLISH
 * (a close's slots taken back before its snapshot goes out, which the old argument forbade), and a
 * take-back's bump of the slot's forget count (its entries are zeroed, so none is left to count).
 */

#define SLOTS 2
#define CONNS 2
#define SNAPS 6          /* 0: the load values, never freed; then one per publication */
#ifndef GUI_STEPS
#define GUI_STEPS 3
#endif
#ifndef BUFFERS
#define BUFFERS 3          /* each audio thread's buffers */
#endif

/* slotTags (speaker_slots.h SlotTag) */
#define FREE 0
#define RETIRING 1
#define TAGOF(c) ((c) + 2)
/* SpeakerSlot::visit: kNoVisit, kVisitNotReading, or a snapshot's address */
#define NOBODY 0
#define INSIDE 1
#define NAMED(p) ((p) + 2)
#define SNAPOF(v) ((v) - 2)
#define NONE 255

/* ---- shared between the sides ---- */
byte tag[SLOTS];
byte visit[SLOTS];
byte mark[SLOTS];          /* SpeakerSlot::speakerMarks of the connection's one client */
byte scount[SLOTS];        /* SpeakerSlot::forgets */
byte head[SLOTS];          /* SpeakerSlot::adoptedHead, a ring of one record */
byte tail[SLOTS];          /* SpeakerSlot::adoptedTail */
byte recMark[SLOTS];       /* AdoptionRecord::madeUnder */
byte recCount[SLOTS];
byte recBased[SLOTS];      /* Adoption::basedOn */
byte current;              /* snapshot_publication.cpp current */
byte voidBefore;           /* snapshot_publication.cpp voidBefore */

/* immutable snapshots (store_snapshot.h StoreSnapshot), built by the GUI thread */
byte sver[SNAPS];
byte sentry[SNAPS * CONNS]; /* the connection's client-ID entry: its owner's person + 1, or 0 */
bool sremembered[SNAPS];    /* the remembered table holds the client's identifier */
bool retired[SNAPS];
bool freed[SNAPS];
byte published = 1;         /* the next snapshot to build */

/* ---- the audio side's own (SpeakerAudioState), per slot ---- */
bool live[SLOTS];
byte seenMark[SLOTS];
byte seenCount[SLOTS];
bool unqueued[SLOTS];
byte adoptedBased[SLOTS];

/* ---- the GUI side's own (settings.cpp) ---- */
byte lastEdit;              /* lastEditVersion */
bool owed;                  /* publicationOwed */
bool forgotSince;           /* forgottenSincePublished */
byte entry[CONNS];          /* the client-ID table: owner's person + 1, or 0 */
byte stamp[CONNS];          /* clientChanges */
bool remembered = true;     /* the remembered tables hold the client's identifier */
bool closed[CONNS];         /* closedConnections */
bool closeUnnoted;          /* a close that could not be noted: every reconnect forgets */
bool pendingRetire[CONNS];  /* PendingForgets::connections */
bool pendingAll;
bool pendingAllSlots;
bool failedOnce;

/* ---- ghosts: what the assertions compare with, never read by the protocol ---- */
byte inside[SLOTS];         /* threads inside a slot past the tag's second look */
byte person[CONNS];         /* the client's present holder: the version of the forget that began it */
byte goneMask[CONNS];       /* holders forgotten by an edit that has ended (bit per person) */
byte goneAt[CONNS * 8];     /* the version of the forget that ended each holder, 0 while present */
byte stateConn[SLOTS];      /* whose state a live entry holds */
byte statePerson[SLOTS];
byte recConn[SLOTS];        /* whose adoption a record is */
byte recPerson[SLOTS];
byte adoptedPerson[SLOTS];
byte changedAt[CONNS];      /* when the GUI last changed the present holder's entry */
bool ghostClosed[CONNS];    /* the tab closed, whether or not the GUI side could note it */

#define BIT(p) (1 << (p))

/* ================= audio side ================= */

/* speaker_slots.cpp tryEnter */
inline tryEnter(i, c, s) {
    atomic {                                  /* slot.visit.compare_exchange_strong(kNoVisit -> kVisitNotReading) */
        if
        :: visit[i] == NOBODY -> visit[i] = INSIDE; s = i
        :: else -> s = NONE
        fi
    }
    if
    :: s != NONE ->
#ifndef NO_RECHECK
        atomic {                              /* if (loadTag(index, seq_cst) != tag) */
            if
            :: tag[i] != TAGOF(c) -> s = NONE
            :: else -> inside[i]++; assert(inside[i] == 1); gone = goneMask[c]
            fi
        }
        if
        :: s == NONE -> visit[i] = NOBODY     /* slot.visit.store(kNoVisit, release) */
        :: else -> skip
        fi
#else
        atomic { inside[i]++; assert(inside[i] == 1); gone = goneMask[c] }
#endif
    :: else -> skip
    fi
}

/* speaker_slots.cpp enterSpeakerSlot and findOrClaim, for SLOTS == 2 (probe: home, then the other) */
inline enterSpeakerSlot(c, s) {
    s = NONE;
    home = c % SLOTS;
    if
    :: tag[home] == TAGOF(c) -> tryEnter(home, c, s)       /* the home tag, one load */
    :: else ->
        firstFree = NONE;
        step = 0;
        do                                                /* findOrClaim: every tag is looked at */
        :: step < SLOTS ->
            idx = (home + step) % SLOTS;
            seen = tag[idx];
            if
            :: seen == TAGOF(c) -> tryEnter(idx, c, s); step = SLOTS + 1
            :: seen == FREE && firstFree == NONE -> firstFree = step; step++
            :: else -> step++
            fi
        :: else -> break
        od;
        if
        :: step == SLOTS && firstFree != NONE ->
            step = firstFree;
            do
            :: step < SLOTS ->
                idx = (home + step) % SLOTS;
                atomic {                          /* compare_exchange_strong(free -> tag) || expected == tag */
                    if
                    :: tag[idx] == FREE -> tag[idx] = TAGOF(c); claimed = true
                    :: tag[idx] == TAGOF(c) -> claimed = true
                    :: else -> claimed = false
                    fi
                }
                if
                :: claimed -> tryEnter(idx, c, s); break
                :: else -> step++
                fi
            :: else -> break
            od
        :: else -> skip
        fi
    fi
}

/* speaker_slots.cpp queueAdoption */
inline queueAdoption(s, based, who) {
    if
    :: (head[s] - tail[s]) % 4 >= 1 -> unqueued[s] = true      /* the ring is full */
    :: else ->
        recMark[s] = seenMark[s];                               /* slot.adopted[head] = AdoptionRecord{...} */
        recCount[s] = seenCount[s];
        recBased[s] = based;
        recConn[s] = stateConn[s];
        recPerson[s] = who;
        head[s] = (head[s] + 1) % 4;                            /* adoptedHead.store(head + 1, release) */
        unqueued[s] = false
    fi
}

/* leveller/voice_hook.cpp levelPlaybackVoice */
proctype Audio() {
    byte c, s, home, firstFree, step, idx, seen, m, sc, p, vd, owner, who, gone, buffers;
    bool claimed, remembers;
    do
    :: buffers == BUFFERS -> break
    :: buffers < BUFFERS ->
       buffers++;
       if :: c = 0 :: _pid == 3 -> c = 1 fi;                    /* one thread plays connection 0, the other either */
       enterSpeakerSlot(c, s);
       if
       :: s != NONE ->
           /* forgetCountsNow: the speaker's mark, then the slot's count (acquire); the ghost holder with the mark */
           atomic { m = mark[s]; who = person[c] };
           sc = scount[s];
           p = current;                                         /* readSnapshot: current.load(seq_cst) */
           atomic {                                             /* visit.compare_exchange_strong(inside -> p) */
               if
               :: visit[s] == INSIDE -> visit[s] = NAMED(p)
               :: else -> p = SNAPOF(visit[s])
               fi
           };
           assert(!freed[p]);
           assert(tag[s] == TAGOF(c) || tag[s] == RETIRING);   /* nobody frees or re-tags a slot with a thread inside */
           vd = voidBefore;                                     /* entriesVoid: voidBefore.load(acquire) */
           /* entriesVoid ? nullptr : snapshot.findClient */
#ifndef NO_VOID
           if
           :: m > sver[p] || vd > sver[p] -> owner = 0
           :: else -> owner = sentry[p * CONNS + c]
           fi;
#else
           owner = sentry[p * CONNS + c];
#endif
           assert(!freed[p]);
           /* a departed holder's entries: forgotten by an edit that ended before this buffer, or by the mark it read */
           assert(owner == 0 || ((gone & BIT(owner - 1)) == 0 &&
                                 !(goneAt[c * 8 + owner - 1] != 0 && goneAt[c * 8 + owner - 1] <= m)));
           if
           :: live[s] && seenMark[s] == m && seenCount[s] == sc ->     /* steadyBuffer */
               assert(stateConn[s] == c && (gone & BIT(statePerson[s])) == 0);
               if
               :: unqueued[s] -> queueAdoption(s, adoptedBased[s], adoptedPerson[s])
               :: else -> skip
               fi
           :: else ->                                                   /* firstBuffer */
               if
               :: owner != 0 -> skip                                    /* an ignored client gets no state */
               :: else ->
                   atomic {                                             /* startSpeaker */
                       live[s] = true; seenMark[s] = m; seenCount[s] = sc;
                       stateConn[s] = c; statePerson[s] = who; unqueued[s] = false
                   };
                   remembers = sremembered[p];                          /* adoptRememberedSettings, after the host call */
                   assert(!freed[p]);
                   if
                   :: remembers ->
                       adoptedBased[s] = sver[p]; adoptedPerson[s] = who;
                       queueAdoption(s, sver[p], who)
                   :: else -> skip
                   fi
               fi
           fi;
           assert(tag[s] == TAGOF(c) || tag[s] == RETIRING);
           atomic { inside[s]--; visit[s] = NOBODY }            /* leaveSpeakerSlot: visit.store(kNoVisit, release) */
       :: else -> skip
       fi;
       /* nothing of a buffer outlives it on the stack (fewer states, the same behaviour) */
       d_step { c = 0; s = 0; home = 0; firstFree = 0; step = 0; idx = 0; seen = 0; m = 0; sc = 0; p = 0;
                vd = 0; owner = 0; who = 0; gone = 0; claimed = false; remembers = false }
    od
}

/* ================= GUI side ================= */

/* speaker_slots.cpp reclaimRetiredSlots */
inline reclaimRetiredSlots() {
    i = 0;
    do
    :: i < SLOTS ->
        if
        :: tag[i] == RETIRING ->                                  /* loadTag(index, seq_cst) == retiring */
            if
            :: visit[i] == NOBODY ->                              /* slot.visit.load(seq_cst) == kNoVisit */
                assert(inside[i] == 0);
#ifndef FREE_BEFORE_BUMP
                tail[i] = head[i];                                /* adoptedTail = adoptedHead */
                live[i] = false; unqueued[i] = false;             /* discardPages(slot.entries): untaken */
                mark[i] = 0;                                      /* discardPages(slot.speakerMarks) */
                tag[i] = FREE                                     /* slotTags[index].store(free, release) */
#else
                tag[i] = FREE;
                tail[i] = head[i];
                live[i] = false; unqueued[i] = false;
                mark[i] = 0
#endif
            :: else -> skip
            fi
        :: else -> skip
        fi;
        i++
    :: else -> break
    od
}

/* speaker_slots.cpp retireConnectionSlots (cc < CONNS) and retireAllSlots (cc == CONNS) */
inline retireSlots(cc) {
    i = 0;
    do
    :: i < SLOTS ->
        if
        :: (cc == CONNS && tag[i] >= 2) || (cc < CONNS && tag[i] == TAGOF(cc)) -> tag[i] = RETIRING   /* seq_cst */
        :: else -> skip
        fi;
        i++
    :: else -> break
    od;
    reclaimRetiredSlots()
}

/* snapshot_publication.cpp freeUnreadSnapshots, with snapshotReadIn for each slot */
inline freeUnreadSnapshots() {
    readA = NONE; readB = NONE;
    i = 0;
    do
    :: i < SLOTS ->
        /* snapshotReadIn: the load of the visit, and the compare-and-swap (inside -> published) when
         * it found the thread inside with nothing named, as one step: had the thread named its own
         * between the two, the swap would fail and return it, as if the load had come later */
        atomic {
            v = visit[i];
#ifndef INSIDE_IS_IDLE
            if
            :: v == INSIDE ->
#ifndef NO_PIN
                visit[i] = NAMED(current); v = NAMED(current)
#else
                keepAll = true
#endif
            :: else -> skip
            fi
#endif
        };
        if
        :: v >= 2 && i == 0 -> readA = SNAPOF(v)
        :: v >= 2 && i == 1 -> readB = SNAPOF(v)
        :: else -> skip
        fi;
        i++
    :: else -> break
    od;
    skip;
    d_step {
        kept = 0;
        i = 1;
        do
        :: i < SNAPS ->
            if
            :: retired[i] && !freed[i] && i != readA && i != readB && !keepAll -> freed[i] = true
            :: retired[i] && !freed[i] -> kept++
            :: else -> skip
            fi;
            i++
        :: else -> break
        od;
        keepAll = false
    };
    assert(kept <= SLOTS)                                         /* one snapshot per slot at most */
}

/* settings.cpp takeOverAdoption, for the record of slot i */
inline takeOverAdoption() {
    cc = tag[i] - 2;
#ifndef NO_MADE_UNDER
    if
    :: recMark[i] == mark[i] && recCount[i] == scount[i] && stamp[cc] <= recBased[i] ->
#else
    if
    :: stamp[cc] <= recBased[i] ->
#endif
        /* the adoption is the present holder's, made after the last GUI change of its entry */
        assert(recConn[i] == cc && recPerson[i] == person[cc] && changedAt[cc] <= recBased[i]);
        entry[cc] = person[cc] + 1
    :: else -> skip
    fi
}

/* settings.cpp takeOverFromAudioSide (every view and edit, first) */
inline takeOverFromAudioSide() {
    i = 0;
    do
    :: i < SLOTS ->
        if
        :: tag[i] >= 2 ->
            /* takeOverAdoptions: head.load(acquire), the record, tail.store(release) as one step: with
             * a ring of one record, the thread inside cannot write while the record is unread */
            atomic {
                h = head[i];
                if
                :: tail[i] != h -> takeOverAdoption(); tail[i] = h
                :: tail[i] != h && !failedOnce ->
                    /* memory ran out: the record waits for a later view or edit, the rest of the
                     * slots' records too (return), and this view or edit goes on */
                    failedOnce = true;
#ifdef TAKEOVER_ABANDONS
                    abandoned = true;
#endif
                    i = SLOTS
                :: else -> skip
                fi
            }
        :: else -> skip
        fi;
        if
        :: i < SLOTS -> i++
        :: else -> skip
        fi
    :: else -> break
    od;
    cc = 0;
    do
    :: cc < CONNS ->
        if
        :: closed[cc] -> retireSlots(cc)
        :: else -> skip
        fi;
        cc++
    :: else -> break
    od;
    reclaimRetiredSlots();
    freeUnreadSnapshots()
}

/* settings.cpp forgetClient. The GUI side's own tables first (no audio thread reads them, so
 * their order against the marks does not matter), with the ghost holder; then the marks. */
inline forgetClient(cc) {
    d_step {
        forgotSince = true;
        entry[cc] = 0; stamp[cc] = 0; changedAt[cc] = 0;
        goneAt[cc * 8 + person[cc]] = lastEdit + 1;
        endingMask[cc] = endingMask[cc] | BIT(person[cc]);
        person[cc] = lastEdit + 1
    };
#ifndef MARK_AFTER_RETIRE
    i = 0;
    do
    :: i < SLOTS ->
        if
#ifndef MARKS_IN_FREE_SLOTS
        :: tag[i] == TAGOF(cc) || tag[i] == RETIRING -> mark[i] = lastEdit + 1   /* forgetSpeakerState(key, editVersion()) */
#else
        :: tag[i] == TAGOF(cc) || tag[i] < 2 -> mark[i] = lastEdit + 1
#endif
        :: else -> skip
        fi;
        i++
    :: else -> break
    od
#else
    pendingClient[cc] = true
#endif
}

/* settings.cpp forgetConnectionEntries: the entries erased, then the connection noted for its
 * slots' take-back, or, when that runs out of memory, every slot taken back instead */
inline forgetConnectionEntries(cc) {
    if
    :: true ->
        d_step {
            forgotSince = true;
            pendingRetire[cc] = true;
            entry[cc] = 0; stamp[cc] = 0; changedAt[cc] = 0;
            goneAt[cc * 8 + person[cc]] = lastEdit + 1;
            endingMask[cc] = endingMask[cc] | BIT(person[cc]);
            person[cc] = lastEdit + 1
        }
    :: !failedOnce ->
        failedOnce = true;
        d_step {
#ifndef DISCONNECT_ABANDONS
            forgotSince = true;
            pendingAllSlots = true;
            entry[cc] = 0; stamp[cc] = 0; changedAt[cc] = 0;
#endif
            /* (DISCONNECT_ABANDONS: the former order, noting the connection first, gave up before
             * anything was erased; the tab's holder has gone all the same) */
            goneAt[cc * 8 + person[cc]] = lastEdit + 1;
            endingMask[cc] = endingMask[cc] | BIT(person[cc]);
            person[cc] = lastEdit + 1
        }
    fi
}

/* settings.cpp publishThenForget (the end of every edit) */
inline publishThenForget() {
#ifdef RETIRE_BEFORE_PUBLISH
    cc = 0;
    do
    :: cc < CONNS ->
        if
        :: pendingRetire[cc] -> retireSlots(cc); pendingRetire[cc] = false
        :: else -> skip
        fi;
        cc++
    :: else -> break
    od;
#endif
    if
    :: true ->                                                    /* publishSnapshot(buildSnapshot()) */
        d_step {
            n = published; published++;
            sver[n] = lastEdit + 1;
            sentry[n * CONNS] = entry[0]; sentry[n * CONNS + 1] = entry[1];
            sremembered[n] = remembered
        };
        old = current;
        current = n;                                              /* current.store(next, seq_cst) */
        retired[old] = (old != 0);
        freeUnreadSnapshots();
        owed = false
    :: !failedOnce ->                                             /* memory ran out */
        failedOnce = true;
        owed = true;
#ifndef NO_FAILED_VOID
        if
        :: forgotSince -> voidBefore = lastEdit + 1               /* voidEntriesBefore(editVersion()) */
        :: else -> skip
        fi
#endif
    fi;
    lastEdit++;
    if
    :: !owed -> forgotSince = false
    :: else -> skip
    fi;
#ifdef MARK_AFTER_RETIRE
    /* the old order: the counts move only after a publication that went out */
    cc = 0;
    do
    :: cc < CONNS ->
        if
        :: pendingClient[cc] && !owed ->
            i = 0;
            do
            :: i < SLOTS ->
                if
                :: tag[i] == TAGOF(cc) -> mark[i] = lastEdit
                :: else -> skip
                fi;
                i++
            :: else -> break
            od
        :: else -> skip
        fi;
        pendingClient[cc] = false;
        cc++
    :: else -> break
    od;
#endif
    cc = 0;
    do
    :: cc < CONNS ->
        if
        :: pendingRetire[cc] -> retireSlots(cc); pendingRetire[cc] = false
        :: else -> skip
        fi;
        cc++
    :: else -> break
    od;
    if
    :: pendingAll ->                                              /* forgetAllSpeakerStates */
        i = 0;
        do
        :: i < SLOTS -> scount[i] = scount[i] + 1; i++
        :: else -> break
        od;
        pendingAll = false
    :: else -> skip
    fi;
    if
    :: pendingAllSlots -> retireSlots(CONNS); pendingAllSlots = false
    :: else -> skip
    fi;
    /* the edit has ended: its forgets are visible */
    goneMask[0] = goneMask[0] | endingMask[0]; goneMask[1] = goneMask[1] | endingMask[1];
    endingMask[0] = 0; endingMask[1] = 0
}

byte endingMask[CONNS];
bool abandoned;             /* TAKEOVER_ABANDONS: the take-over ran out of memory */
bool pendingClient[CONNS];
bool keepAll;

proctype Gui() {
    byte i, cc, h, v, readA, readB, kept, n, old, steps;
    do
    :: steps < GUI_STEPS ->
        steps++;
        takeOverFromAudioSide();                                  /* StoreView/StoreEdit: enterStore */
#ifdef TAKEOVER_ABANDONS
        if
        :: abandoned ->
            /* the old enterStore: the view or edit gives up, and a leave the host reported is
             * never forgotten: its holder has gone all the same */
            abandoned = false;
            if
            :: cc = 0;
               d_step {
                   goneAt[cc * 8 + person[cc]] = lastEdit + 1;
                   goneMask[cc] = goneMask[cc] | BIT(person[cc]);
                   person[cc] = lastEdit + 1
               }
            :: skip
            fi
        :: else ->
#endif
        if
        :: cc = 0;                                                /* setIgnored: an entry for the present holder */
           d_step { entry[cc] = person[cc] + 1; stamp[cc] = lastEdit + 1; changedAt[cc] = lastEdit + 1 };
           publishThenForget()
        :: cc = 0;                                                /* a leave (host_events.cpp onClientMoved), or a */
                                                                  /* choice reaching an ID out of sight (forEachClientOf) */
           forgetClient(cc);
           publishThenForget()
        :: cc = 0;                                                /* someone else named on the ID, given what is */
           forgetClient(cc);                                      /* remembered for them in the same edit */
           skip;                                                  /* (no jump into the d_step) */
           d_step { entry[cc] = person[cc] + 1; stamp[cc] = lastEdit + 1; changedAt[cc] = lastEdit + 1 };
           publishThenForget()                                    /* (client_identities.cpp identifyClient) */
        :: cc = 0;                                                /* forgetConnection */
           if
           :: closed[cc] = true                                   /* the spare note taken */
           :: !failedOnce ->                                      /* no spare note: memory ran out */
               failedOnce = true;
#ifndef CLOSE_NOTE_LOST
               closeUnnoted = true
#else
               skip
#endif
           fi;
           ghostClosed[cc] = true;
           forgetConnectionEntries(cc);
           publishThenForget()
        :: cc = 0;                                                /* connectionOpened: the tab connects again */
           if
           :: closed[cc] || closeUnnoted -> forgetConnectionEntries(cc); closed[cc] = false
           :: else ->
               /* nothing noted: whoever held the client ID on the former server has gone all the same */
               if
               :: ghostClosed[cc] ->
                   d_step {
                       goneAt[cc * 8 + person[cc]] = lastEdit + 1;
                       endingMask[cc] = endingMask[cc] | BIT(person[cc]);
                       person[cc] = lastEdit + 1
                   }
               :: else -> skip
               fi
           fi;
           ghostClosed[cc] = false;
           publishThenForget()
        :: pendingAll = true; pendingAllSlots = true; publishThenForget()     /* shutdown */
        :: pendingAllSlots = true;                                            /* init */
           cc = 0;
           do
           :: cc < CONNS ->
               if
               :: closed[cc] -> forgetConnectionEntries(cc); closed[cc] = false; ghostClosed[cc] = false
               :: else -> skip
               fi;
               cc++
           :: else -> break
           od;
           publishThenForget()
        :: owed -> publishThenForget()                            /* a view, which publishes what is owed */
        fi;
#ifdef TAKEOVER_ABANDONS
        fi;
#endif
        d_step { i = 0; cc = 0; h = 0; v = 0; readA = 0; readB = 0; kept = 0; n = 0; old = 0 }
    :: else -> break
    od;
    /* the exit handlers: ~Publication */
    current = 0;                                                  /* current.store(&loadValues.snapshot) */
    retired[published - 1] = (published - 1 != 0);
    freeUnreadSnapshots()                                         /* what is still named is left, never freed */
}

init {
    atomic {
        run Gui();
        run Audio();
        run Audio()
    }
}
