// The settings dialogs on Windows: not available yet. The client's Qt there is built with another
// compiler, whose C++ ABI this library cannot call, so the dialogs will be native windows; until
// then their menu items open nothing, and there is never a dialog to close.
#include "controls/dialog_view.h"
#include "controls/open_dialogs.h"

bool widgetsUsable()
{
    return false;
}

void showSettingsDialog(const SettingsDialog& /*dialog*/)
{
}

bool bringGlobalDialogForward()
{
    return false;
}

void closeOpenDialogs()
{
}

void closeSpeakerDialogs(ClientKey /*speaker*/)
{
}

void closeConnectionDialogs(uint64 /*connection*/)
{
}
