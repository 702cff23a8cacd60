// The client quits in either order: its QApplication may be gone, going, or quitting before it stops
// the plug-in, with both dialogs open. Whatever the order, nothing crashes and no dialog stays on
// screen while the application can still show it. Each case makes an application of its own.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <cstdlib>
#include <functional>
#include <memory>

#include "controls/menu_items.h"
#include "host/simulator/client_events.h"
#include "tests/support/plugin_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALMVOICE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(CALMVOICE_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using testing_support::kConnection;

constexpr anyID kAlice = 7;

int applicationArgc = 1;
char applicationName[] = "teardown_test";
char* applicationArgv[] = {applicationName, nullptr};

enum class Order {
    DestroyedThenShutdown,     // the application deleted without quitting, then the plug-in stopped
    ShutdownWhileDestroyed,    // the plug-in stopped from the application's destruction
    QuitThenShutdown,          // the event loop quit (aboutToQuit), then the plug-in stopped
    ShutdownAtAboutToQuit,     // the plug-in stopped from aboutToQuit
    DestroyedThenDepartures,   // the application deleted, then the speaker and the connection gone
    DestroyedThenClicks,       // the application deleted, then the dialogs asked for again
};

struct TeardownCase {
    const char* name;
    Order order;
};

class Teardown : public testing_support::PluginTest, public ::testing::WithParamInterface<TeardownCase> {
protected:
    static int ourDialogs()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible() ? 1 : 0;
        }
        return count;
    }

    void quitEventLoop(QApplication& application)
    {
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
        application.exec();
    }
};

TEST_P(Teardown, DialogsOpenAtQuitTakeNothingDown)
{
#if defined(__SANITIZE_ADDRESS__) || defined(CALMVOICE_LEAK_CHECKED)
    // Dialogs left by an application destroyed without quitting can never be reached again; with no
    // application they cannot be deleted safely, so they are left, and not reported as leaks.
    __lsan::ScopedDisabler leftBehind;
#endif
    auto application = std::make_unique<QApplication>(applicationArgc, applicationArgv);
    host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
    startPlugin();
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kAlice);
    ASSERT_EQ(ourDialogs(), 2);

    switch (GetParam().order) {
    case Order::DestroyedThenShutdown:
        application.reset();
        stopPlugin();
        break;
    case Order::ShutdownWhileDestroyed:
        QObject::connect(application.get(), &QObject::destroyed, [this] { stopPlugin(); });
        application.reset();
        break;
    case Order::DestroyedThenDepartures:
        application.reset();
        hostsim::sendClientLeft(plugin(), kConnection, kAlice, hostsim::Leave::Disconnect);
        hostsim::sendConnectStatus(plugin(), kConnection, STATUS_DISCONNECTED);
        stopPlugin();
        break;
    case Order::DestroyedThenClicks:
        application.reset();
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kAlice);
        plugin().onHotkeyEvent("calmvoice_global_settings");
        stopPlugin();
        break;
    case Order::QuitThenShutdown:
        quitEventLoop(*application);
        EXPECT_EQ(ourDialogs(), 0) << "the dialogs stayed open when the application quit";
        application.reset();
        stopPlugin();
        break;
    case Order::ShutdownAtAboutToQuit:
        QObject::connect(application.get(), &QCoreApplication::aboutToQuit, [this] { stopPlugin(); });
        quitEventLoop(*application);
        EXPECT_EQ(ourDialogs(), 0);
        application.reset();
        break;
    }
    EXPECT_FALSE(started_);
    unloadPlugin();
    EXPECT_FALSE(testing_support::fileExists(configFile())) << "closing a dialog changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, Teardown,
    ::testing::Values(TeardownCase{"DestroyedThenShutdown", Order::DestroyedThenShutdown},
                      TeardownCase{"ShutdownWhileDestroyed", Order::ShutdownWhileDestroyed},
                      TeardownCase{"DestroyedThenDepartures", Order::DestroyedThenDepartures},
                      TeardownCase{"DestroyedThenClicks", Order::DestroyedThenClicks},
                      TeardownCase{"QuitThenShutdown", Order::QuitThenShutdown},
                      TeardownCase{"ShutdownAtAboutToQuit", Order::ShutdownAtAboutToQuit}),
    [](const ::testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
