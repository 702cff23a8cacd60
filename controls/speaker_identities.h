// Whom what the plug-in keeps under a (connection, client ID) was made for: the unique identifier the
// host named when the client last came into sight, was shown in the info frame or was acted on from a
// menu or dialog (kept by the store, settings/client_identities.h). A client ID is handed to someone
// else once its holder has left the server, and that leave is not always seen (the holder may have
// gone out of sight first), so whoever comes into sight is asked for, and whoever goes out of sight
// keeps nothing under their client ID. From their first naming on, what is remembered for a person
// applies to them. GUI thread only.
#pragma once

#include <string>

#include "settings/client_key.h"
#include "settings/settings.h"

// Forgets what is kept under the key as for a leave: its client-ID entries, its AGC state, its
// client dialogs and whom it was made for.
void forgetSpeaker(ClientKey key) CV_EXCLUDES(storeMutex);
// A closed connection, whose entries the store forgets itself: its client dialogs close, whom its
// clients were is no longer known, and no item of it is redrawn.
void forgetConnectionSpeakers(uint64 connection);

// The client came into sight, by whatever route: unless the host names the identifier what is kept
// was made for, it is someone new and that is forgotten. Nothing known, or nothing named, counts as
// someone new: no kept state can be shown to be theirs.
void speakerCameIntoView(ClientKey key) CV_EXCLUDES(storeMutex);

// The client went out of sight, still on the server: what is kept under its key goes, as the ID may
// pass to someone else unseen; their choices wait under their identifier. Its dialogs stay open.
void speakerWentOutOfView(ClientKey key) CV_EXCLUDES(storeMutex);

// A menu item or dialog is about to act on the client, whom the host just named `uuid` (empty: it
// could not tell). What was kept for someone else is forgotten first; from now on it is `uuid`'s,
// with what is remembered for them.
void actingOnSpeaker(ClientKey key, const std::string& uuid) CV_EXCLUDES(storeMutex);

// The info frame is about to show the client's line: the host is asked who it is, as for a menu item.
void speakerShown(ClientKey key) CV_EXCLUDES(storeMutex);
