// Who is there when the plug-in starts: no event tells of the clients already in the open tabs, so
// the host is asked for its lists. GUI thread, from init.
#pragma once

// Everything kept under a client ID through shutdown stays only for the one the host names there
// now; everyone listed and named gets what is remembered for them at once.
void recheckClientsPresent();
