#include "controls/open_dialogs.h"
#include "controls/open_dialogs_qt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <algorithm>
#include <vector>

namespace {

struct OpenDialog {
    // Null once Qt has destroyed the dialog, whichever way it was closed.
    QPointer<QDialog> dialog;
    std::optional<ClientKey> speaker;
    bool global = false;
    bool speakerGone = false;
};

std::vector<OpenDialog> openDialogs;

template <typename Belongs>
void closeDialogsOf(Belongs belongs)
{
    // Closed, not deleted: a leave may arrive while one of the dialog's own handlers waits on the host.
    // Being delete-on-close, it goes at the next turn of the event loop, or at shutdown.
    const bool usable = widgetsUsable();
    for (OpenDialog& open : openDialogs) {
        if (!open.dialog.isNull() && open.speaker && belongs(*open.speaker)) {
            open.speakerGone = true;
            if (usable) {
                open.dialog->close();
            }
        }
    }
}

}  // namespace

bool widgetsUsable()
{
    return QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown();
}

void trackOpenDialog(QDialog* dialog, std::optional<ClientKey> speaker, bool global)
{
    openDialogs.erase(std::remove_if(openDialogs.begin(), openDialogs.end(),
                                     [](const OpenDialog& open) { return open.dialog.isNull(); }),
                      openDialogs.end());
    openDialogs.push_back(OpenDialog{dialog, speaker, global});
    // The client may quit its application before it stops the plug-in; the dialogs go while the
    // application can still take them down. The connection ends with the dialog.
    if (QCoreApplication* application = QCoreApplication::instance(); application != nullptr) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, dialog, [] { closeOpenDialogs(); },
                         Qt::DirectConnection);
    }
}

void closeOpenDialogs()
{
    std::vector<OpenDialog> dialogs;
    dialogs.swap(openDialogs);
    if (!widgetsUsable()) {
        return;
    }
    // Deleted now, not later: the library may be unloaded before the event loop runs again,
    // and a pending deferred delete of a closed dialog is dropped with it.
    for (const OpenDialog& open : dialogs) {
        if (!open.dialog.isNull()) {
            open.dialog->hide();
            delete open.dialog.data();
        }
    }
}

void closeSpeakerDialogs(ClientKey speaker)
{
    closeDialogsOf([&](const ClientKey& key) { return key == speaker; });
}

void closeConnectionDialogs(uint64 connection)
{
    closeDialogsOf([&](const ClientKey& key) { return key.connection == connection; });
}

bool bringGlobalDialogForward()
{
    if (!widgetsUsable()) {
        return false;
    }
    for (auto open = openDialogs.rbegin(); open != openDialogs.rend(); ++open) {
        if (!open->dialog.isNull() && open->global && open->dialog->isVisible()) {
            open->dialog->setWindowState(open->dialog->windowState() & ~Qt::WindowMinimized);
            open->dialog->raise();
            open->dialog->activateWindow();
            return true;
        }
    }
    return false;
}

bool dialogStillOpen(const QPointer<QDialog>& dialog)
{
    // A destroyed dialog is null, and so is every left-over entry of another destroyed one.
    if (dialog.isNull()) {
        return false;
    }
    return std::any_of(openDialogs.begin(), openDialogs.end(), [&](const OpenDialog& open) {
        return open.dialog.data() == dialog.data() && !open.speakerGone;
    });
}
