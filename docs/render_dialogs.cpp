// Renders the settings dialogs of a built plug-in to PNG files, as the client would show them:
// the library is loaded through the host simulator, its menu items are clicked and its entry in
// the client's plug-in list is asked to configure.
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtGui/QPixmap>
#include <cstdio>
#include <string>

#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "controls/menu_items.h"

namespace {

// Drives a plug-in from loading to shutdown in one pass of main: Qt starts, the simulated host
// gets its folder and client, the plug-in is initialised, and two menu events ask for the dialogs.
// Each picture then goes through save, which finds its dialog by exact window title. The exit code
// is 0 when both pictures were written, 1 when loading or a picture fails, and 2 for wrong
// arguments.
constexpr uint64 kConnection = 1;
constexpr anyID kClientID = 7;

QDialog* dialogTitled(const QString& title)
{
    // topLevelWidgets also lists hidden widgets and ones that are not dialogs, so the type and
    // visibility are checked before the title.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle() == title) {
            return dialog;
        }
    }
    return nullptr;
}

bool save(const QString& title, const QString& path)
{
    QDialog* dialog = dialogTitled(title);
    if (dialog == nullptr) {
        std::fprintf(stderr, "render_dialogs: no dialog \"%s\"\n", title.toUtf8().constData());
        return false;
    }
    // grab has the widget paint itself into a pixmap instead of reading the screen, so one dialog
    // covering the other does not show in the picture.
    if (!dialog->grab().save(path, "PNG")) {
        std::fprintf(stderr, "render_dialogs: cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_dialogs PLUGIN.so OUTPUT_DIRECTORY\n");
        return 2;
    }
    const QString outputDirectory = QString::fromLocal8Bit(argv[2]);

    // An empty configuration directory: the dialogs show the settings the plug-in starts with.
    QTemporaryDir configDirectory;
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(configDirectory.path().toStdString() + "/");
    host.setClient(kConnection, kClientID, "Alice", "alice-uid=");

    std::string error;
    auto library = hostsim::PluginLibrary::load(argv[1], false, error);
    if (!library || !library->missing().empty()) {
        std::fprintf(stderr, "render_dialogs: %s: %s\n", argv[1], library ? "entry points missing" : error.c_str());
        return 1;
    }
    const hostsim::EntryPoints& plugin = library->entry();
    plugin.setFunctionPointers(host.functions());
    plugin.init();

    plugin.onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
    plugin.onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kClientID);
    plugin.configure(nullptr, nullptr);
    QApplication::processEvents();
    const bool saved =
        save(QStringLiteral("Calmvoice Global Settings"), outputDirectory + "/global-settings-dialog.png") &&
        save(QStringLiteral("Calmvoice Client Settings: Alice"), outputDirectory + "/client-settings-dialog.png") &&
        save(QStringLiteral("Calmvoice Advanced Settings"), outputDirectory + "/advanced-settings-dialog.png");

    plugin.shutdown();
    library.reset();
    return saved ? 0 : 1;
}
