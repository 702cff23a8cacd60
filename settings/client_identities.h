// Who each client ID is, as far as the GUI side knows: the unique identifier the host named when the
// client came into sight, was there at init, or was shown or acted on; and a person's choices, which
// follow that identifier to every client ID that holds it, on every tab, at once. What is kept under a
// client ID was made for the one it names. GUI thread only, inside a StoreEdit.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/client_key.h"
#include "settings/settings.h"

// Whom the client ID was last named as; null when nobody was named since what is kept went.
const std::string* identityOf(ClientKey key) CV_REQUIRES(storeMutex);

// What to do with entries kept under a client ID for whom nobody was named yet: kept for the one now
// named (a menu item or dialog acts on who is there), or forgotten (someone came into sight, and
// nothing shows the entries are theirs).
enum class Unnamed { Keep, Forget };

enum class Identified {
    Known,     // named so before: nothing changes
    First,     // named for the first time, with nothing remembered for them
    Adopted,   // named for the first time: what is remembered for them applies from now on
    Replaced,  // what was kept for someone else (or for nobody named) went first
    OutOfSight,  // acted on while out of sight: named nobody, as nothing may stay under the client ID
};

// The host named the client `uuid` (not empty). From its first naming, what is remembered under the
// identifier applies to the client ID (ignore, own level, own boost), not only from its first buffer.
Identified identifyClient(ClientKey key, const std::string& uuid, Unnamed unnamed) CV_REQUIRES(storeMutex);

// The client went out of sight, named `uuid` before (empty: nobody): nothing stays under its client
// ID, and acting on it names nobody until it comes back into sight. Without memory to note it, it is
// only forgotten.
void clientWentOutOfSight(ClientKey key, const std::string& uuid) CV_REQUIRES(storeMutex);

// A person's choice, remembered under `uuid` (none when empty) and set for `key` and for every other
// client ID named `uuid`, so that it reaches every tab they are on at once. A client ID out of sight
// that named `uuid` (`key` too, when it has one) keeps nothing: its speaker is forgotten instead, so
// that their next buffer starts afresh with what is now remembered for whoever speaks there. Empty
// `level` or `boost`: the global one applies again.
void setPersonIgnored(ClientKey key, const std::string& uuid, bool ignored) CV_REQUIRES(storeMutex);
// `key` itself is left alone when it does not hold the person now (`keyIsTheirs` false: the host
// names nobody or someone else there).
void setPersonTargetDB(ClientKey key, const std::string& uuid, std::optional<float> level, bool keyIsTheirs = true)
    CV_REQUIRES(storeMutex);
void setPersonNormalize(ClientKey key, const std::string& uuid, std::optional<bool> boost, bool keyIsTheirs = true)
    CV_REQUIRES(storeMutex);

// Init: the clients the host lists now, each with the identifier it names (empty when it could not).
// Everything kept through shutdown under another client ID, or for someone else, goes; everyone
// listed and named is named anew, what is remembered for them applying at once.
using NamedClient = std::pair<ClientKey, std::string>;
void keepOnlyNamedClients(const std::vector<NamedClient>& present) CV_REQUIRES(storeMutex);

// Called by the store's forgets: the client ID, or every one of the connection, names nobody now.
// Needs no memory.
void forgetIdentity(ClientKey key) CV_REQUIRES(storeMutex);
void forgetConnectionIdentities(uint64 connection) CV_REQUIRES(storeMutex);
