#include "controls/open_dialogs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <algorithm>
#include <vector>

namespace {

// Null once Qt has destroyed the dialog, whichever way it was closed.
std::vector<QPointer<QDialog>> openDialogs;

}  // namespace

void trackOpenDialog(QDialog* dialog)
{
    openDialogs.erase(std::remove_if(openDialogs.begin(), openDialogs.end(),
                                     [](const QPointer<QDialog>& open) { return open.isNull(); }),
                      openDialogs.end());
    openDialogs.emplace_back(dialog);
}

void closeOpenDialogs()
{
    std::vector<QPointer<QDialog>> dialogs;
    dialogs.swap(openDialogs);
    // Deleted now, not later: the library may be unloaded before the event loop runs again,
    // and a pending deferred delete of a closed dialog is dropped with it.
    for (const QPointer<QDialog>& dialog : dialogs) {
        if (!dialog.isNull()) {
            dialog->hide();
            delete dialog.data();
        }
    }
}
