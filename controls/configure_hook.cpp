// The "Settings" button of the client's plug-in list: opens the advanced settings dialog, on the
// client's GUI thread (ts3plugin_offersConfigure asks for that one).
#include "controls/dialog_view.h"
#include "controls/open_dialogs.h"
#include "controls/settings_dialog.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "ts3api/without_exceptions.h"

void ts3plugin_configure(void* /*handle*/, void* qParentWidget)
{
    // A dialog opened while the plug-in is stopped would outlive it.
    if (!pluginRunning()) {
        return;
    }
    withoutExceptions([&] {
        if (widgetsUsable()) {
            showSettingsDialog(advancedSettingsDialog(), qParentWidget);
        }
    });
}
