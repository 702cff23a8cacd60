/*
 * Starts the plug-in with two known clients, drives its menus and dialogs, and compares the voice
 * it returns with a prediction. Clicks go in as menu events; the dialogs they open are found by
 * scanning Qt's top-level widgets and sorted into DialogWidgets. The prediction comes from
 * VoiceModel, which runs the same leveller with its own state per connection and client. That
 * state and the plug-in's must advance together, so audio levelled for a speaker outside
 * expectLevelled makes later comparisons fail. Closed dialogs vanish only once their deferred
 * deletes are run.
 */
#include "tests/controls/controls_fixture.h"

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <cmath>

#include "controls/menu_items.h"
#include "leveller/agc.h"

namespace controls_test {

std::string globalLines(bool enabled, bool boost, const std::string& target)
{
    return std::string("pluginEnabled=") + (enabled ? "1" : "0") + "\nglobalNormalize=" + (boost ? "1" : "0") +
           "\ntargetLevelDB=" + target + "\n";
}

const std::vector<std::int16_t>& testSignal()
{
    static const std::vector<std::int16_t> signal = [] {
        constexpr int kRate = 48000;
        std::vector<std::int16_t> samples(kRate);
        for (int i = 0; i < kRate; ++i) {
            // Samples 0 to 23999 are quiet and the rest loud. Half a second holds 220 whole
            // periods of 440 Hz, so the amplitude changes at a zero crossing.
            const double amplitude = i < kRate / 2 ? 400.0 : 20000.0;
            samples[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
        }
        return samples;
    }();
    return signal;
}

std::vector<std::int16_t> VoiceModel::levelled(anyID clientID, float targetDB, bool boost, uint64 connection)
{
    std::vector<std::int16_t> samples = testSignal();
    // The first use of a key creates a fresh state; later calls carry on from the gain the
    // previous one left, so the order and number of calls matter.
    agc::levelSamples(states_[{connection, clientID}], samples.data(), samples.size(), agc::targetAmplitude(targetDB),
                      boost);
    return samples;
}

void expectOwnWordsInWrittenOrder(const QString& text, int before, int after)
{
    SCOPED_TRACE("laid out: " + text.toStdString());
    QTextLayout layout(text, QApplication::font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the text does not wrap; the length check below relies on it.
    line.setLineWidth(1e6);
    layout.endLayout();
    ASSERT_TRUE(line.isValid());
    ASSERT_EQ(line.textLength(), text.size()) << "one line";
    // In a right-to-left run the leading edge is the right one, so the smaller and larger of the
    // two edges give the sides as seen on screen.
    const auto left = [&](int i) { return std::min(line.cursorToX(i, QTextLine::Leading), line.cursorToX(i, QTextLine::Trailing)); };
    const auto right = [&](int i) { return std::max(line.cursorToX(i, QTextLine::Leading), line.cursorToX(i, QTextLine::Trailing)); };
    // For "Hi Bob!" with before 3 and after 1, end is 6 and the nickname is units 3 to 5.
    const int end = text.size() - after;
    // Where the nickname lies on screen: between the last own word before and the first after.
    double nicknameLeft = 1e9;
    double nicknameRight = -1e9;
    for (int i = before; i < end; ++i) {
        nicknameLeft = std::min(nicknameLeft, left(i));
        nicknameRight = std::max(nicknameRight, right(i));
    }
    constexpr double kSlack = 0.01;
    for (int i = 0; i < text.size(); ++i) {
        if (i >= before && i < end) {
            continue;
        }
        SCOPED_TRACE("own character " + std::to_string(i) + " '" + QString(text[i]).toStdString() + "'");
        EXPECT_LT(line.cursorToX(i, QTextLine::Leading), line.cursorToX(i, QTextLine::Trailing))
            << "laid out left to right";
        // Compares neighbours only within one group of own words; a pair that straddles the
        // nickname is left to the checks below.
        if (i + 1 < before || (i >= end && i + 1 < text.size())) {
            EXPECT_LE(right(i), left(i + 1) + kSlack) << "the next character stands to its right";
        }
        if (i < before && before < end) {
            EXPECT_LE(right(i), nicknameLeft + kSlack) << "left of the nickname";
        }
        if (i >= end && before < end) {
            EXPECT_GE(left(i), nicknameRight - kSlack) << "right of the nickname";
        }
        // With no words after the nickname, end equals the text's size and there is no character
        // there to measure. This check also orders the two groups when the nickname is empty.
        if (i < before && after > 0) {
            EXPECT_LE(right(i), left(end) + kSlack) << "left of the words after the nickname";
        }
    }
}

void VoiceModel::forget(anyID clientID, uint64 connection)
{
    states_.erase({connection, clientID});
}

void ControlsTest::SetUp()
{
    PluginTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before the plug-in is started.
    if (HasFatalFailure()) {
        return;
    }
    host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
    host().setClient(kConnection, kBob, "Bob", "bob-uid=");
    startPlugin();
}

void ControlsTest::TearDown()
{
    PluginTest::TearDown();
    // Dialogs closed with a deferred delete still count as top-level widgets until this runs, and
    // would be reported below as left over.
    processDeferredDeletes();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        ADD_FAILURE() << "a window outlived the plug-in: " << widget->windowTitle().toStdString();
        // Removed after being reported, so that the next test does not find it among its own
        // dialogs.
        delete widget;
    }
}

void ControlsTest::clickGlobal(int menuItemID)
{
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, menuItemID, 0);
}

void ControlsTest::clickClient(int menuItemID, anyID clientID, uint64 connection)
{
    // For client 7 this gives 0xBEEF0007: the plug-in finds the right client only if it drops the
    // upper bits.
    plugin().onMenuItemEvent(connection, PLUGIN_MENU_TYPE_CLIENT, menuItemID, (uint64{0xBEEF} << 16) | clientID);
}

void ControlsTest::restartWith(const std::string& fileContent)
{
    testing_support::writeFile(configFile(), fileContent);
    stopPlugin();
    startPlugin();
}

std::vector<QDialog*> ControlsTest::visibleDialogs()
{
    std::vector<QDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            dialogs.push_back(dialog);
        }
    }
    return dialogs;
}

std::vector<QString> ControlsTest::visibleTitles()
{
    std::vector<QString> titles;
    for (QDialog* dialog : visibleDialogs()) {
        titles.push_back(dialog->windowTitle());
    }
    return titles;
}

DialogWidgets ControlsTest::widgetsOf(QDialog* dialog)
{
    DialogWidgets widgets;
    widgets.dialog = dialog;
    widgets.checkBox = dialog->findChild<QCheckBox*>();
    widgets.slider = dialog->findChild<QSlider*>();
    // The caption ends in "(dB):", not " dB", so only the value label matches. A widget that is
    // not found stays null.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        (label->text().endsWith(QLatin1String(" dB")) ? widgets.valueLabel : widgets.caption) = label;
    }
    // Whatever is not "Apply & Close" lands in resetButton, which in the advanced settings dialog
    // is Cancel.
    for (QAbstractButton* button : dialog->findChildren<QPushButton*>()) {
        (shownText(button) == QLatin1String("Apply & Close") ? widgets.applyButton : widgets.resetButton) = button;
    }
    return widgets;
}

QString ControlsTest::shownText(const QAbstractButton* button)
{
    QString shown;
    const QString text = button->text();
    for (int i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps what follows: "Apply && Close" becomes "Apply & Close" and
        // "&Close" becomes "Close". A lone "&" at the very end is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

DialogWidgets ControlsTest::onlyDialog()
{
    const std::vector<QDialog*> dialogs = visibleDialogs();
    EXPECT_EQ(dialogs.size(), 1u);
    // The expectation above does not stop the function, so a wrong count returns null widgets,
    // which callers must check before use.
    if (dialogs.size() != 1) {
        return {};
    }
    return widgetsOf(dialogs.front());
}

DialogWidgets ControlsTest::dialogOpenedSince(const std::vector<QDialog*>& before)
{
    for (QDialog* dialog : visibleDialogs()) {
        if (std::find(before.begin(), before.end(), dialog) == before.end()) {
            return widgetsOf(dialog);
        }
    }
    ADD_FAILURE() << "no dialog opened";
    return {};
}

void ControlsTest::processDeferredDeletes()
{
    // A null receiver means all objects. processEvents alone does not deliver deferred deletes
    // when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

DialogWidgets ControlsTest::openClientDialog(anyID clientID, uint64 connection)
{
    // Taken before the click, since the new dialog is recognised only by its absence from this
    // list.
    const std::vector<QDialog*> before = visibleDialogs();
    clickClient(MENU_ID_CLIENT_SETTINGS, clientID, connection);
    return dialogOpenedSince(before);
}

void ControlsTest::press(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    button->click();
    // The button and its dialog may be gone after this, so callers must not reuse their pointers.
    processDeferredDeletes();
}

std::string ControlsTest::fileContent() const
{
    return testing_support::fileExists(configFile()) ? testing_support::readFile(configFile()) : "<none>";
}

void ControlsTest::expectLevelled(anyID clientID, float targetDB, bool boost, uint64 connection)
{
    SCOPED_TRACE(testing::Message() << "client " << clientID << " on connection " << connection << " levelled to "
                                    << targetDB << " dB, boost " << boost);
    // Advances the model by one test signal, matching the single play below.
    const std::vector<std::int16_t> expected = voice_.levelled(clientID, targetDB, boost, connection);
    EXPECT_TRUE(play(clientID, testSignal(), 1, connection) == expected);
}

void ControlsTest::expectUntouched(anyID clientID, uint64 connection)
{
    SCOPED_TRACE(testing::Message() << "client " << clientID << " on connection " << connection << " untouched");
    // Leaves voice_ alone: the plug-in keeps an ignored speaker's gain, so the model must not move
    // either.
    EXPECT_TRUE(play(clientID, testSignal(), 1, connection) == testSignal());
}

}  // namespace controls_test
