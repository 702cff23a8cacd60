// The settings dialogs on Windows: not available yet. The client's Qt there is built with another
// compiler, whose C++ ABI this library cannot call, so the dialogs will be native windows; until
// then their menu items open nothing, and there is never a dialog to close.
#include "controls/client_settings_dialog.h"
#include "controls/global_settings_dialog.h"
#include "controls/open_dialogs.h"

bool widgetsUsable()
{
    return false;
}

void openGlobalSettingsDialog(uint64 /*serverConnectionHandlerID*/)
{
}

void openClientSettingsDialog(ClientKey /*speaker*/, const char* /*nickname*/, const std::string& /*uuid*/)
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
