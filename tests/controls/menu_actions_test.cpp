// The menu hook through the built plug-in: dispatch, the two toggles, their notices and saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>

#include "controls/menu_items.h"
#include "host/simulator/client_events.h"
#include "tests/controls/controls_fixture.h"

namespace controls_test {
namespace {

using hostsim::HostAnswer;

// Sends menu clicks and hotkeys to the plug-in and checks what comes back: printed messages,
// dialog titles, the saved file, questions put to the simulated host, and the voice of two
// clients. One table of clicks serves two suites, the first with the plug-in running, the second
// with it loaded but not started. The toggle tests follow a click into notice, file and audio, and
// their order matters because the gain carries on from one buffer to the next. The notice tests
// compare exact bytes, first for length and encoding, then for BBCode. The last suites withhold
// the nickname or the identifier to show which of them the ignore toggle cannot do without.
enum class Effect { None, AgcSwitched, IgnoreToggled, GlobalDialog, ClientDialog };

// An item ID has a meaning only together with its menu type, so a case holds both and the one
// effect expected of the pair.
struct DispatchCase {
    const char* name;
    PluginMenuType type;
    int menuItemID;
    Effect effect;
};

// The global, client and channel types each meet all four named items, so an item that belongs to
// another menu must end in None. The plain numbers 0, 5 and -1 and the cast types 3 and -1 check
// that values outside the known ones are passed over as well.
const DispatchCase kDispatchCases[] = {
    {"GlobalToggleAgc", PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, Effect::AgcSwitched},
    {"GlobalSettings", PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, Effect::GlobalDialog},
    {"GlobalWithIgnoreItem", PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_IGNORE, Effect::None},
    {"GlobalWithConfigItem", PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_CLIENT_SETTINGS, Effect::None},
    {"GlobalItem0", PLUGIN_MENU_TYPE_GLOBAL, 0, Effect::None},
    {"GlobalItem5", PLUGIN_MENU_TYPE_GLOBAL, 5, Effect::None},
    {"ClientToggleIgnore", PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, Effect::IgnoreToggled},
    {"ClientConfig", PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, Effect::ClientDialog},
    {"ClientWithAgcItem", PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_AGC, Effect::None},
    {"ClientWithGlobalSettingsItem", PLUGIN_MENU_TYPE_CLIENT, MENU_ID_GLOBAL_SETTINGS, Effect::None},
    {"ClientItemMinus1", PLUGIN_MENU_TYPE_CLIENT, -1, Effect::None},
    {"ClientItem5", PLUGIN_MENU_TYPE_CLIENT, 5, Effect::None},
    {"ChannelAgcItem", PLUGIN_MENU_TYPE_CHANNEL, MENU_ID_TOGGLE_AGC, Effect::None},
    {"ChannelGlobalSettingsItem", PLUGIN_MENU_TYPE_CHANNEL, MENU_ID_GLOBAL_SETTINGS, Effect::None},
    {"ChannelIgnoreItem", PLUGIN_MENU_TYPE_CHANNEL, MENU_ID_TOGGLE_IGNORE, Effect::None},
    {"ChannelConfigItem", PLUGIN_MENU_TYPE_CHANNEL, MENU_ID_CLIENT_SETTINGS, Effect::None},
    {"UnknownTypeAgcItem", static_cast<PluginMenuType>(3), MENU_ID_TOGGLE_AGC, Effect::None},
    {"UnknownTypeIgnoreItem", static_cast<PluginMenuType>(-1), MENU_ID_TOGGLE_IGNORE, Effect::None},
};

// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the
// namespace of DispatchCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const DispatchCase& click, std::ostream* os)
{
    *os << click.name;
}

class MenuDispatch : public ControlsTest, public testing::WithParamInterface<DispatchCase> {};

TEST_P(MenuDispatch, DoesWhatTheMenuTypeAndItemSay)
{
    const DispatchCase& click = GetParam();
    // Puts 0xBEEF above the low 16 bits of the selected item and kAlice below. The cases that name
    // Alice pass only if the plug-in takes the client ID from the low bits and drops the rest.
    plugin().onMenuItemEvent(kConnection, click.type, click.menuItemID, (uint64{0xBEEF} << 16) | kAlice);

    // Start from "nothing happened" and let the switch add the one expected trace. Every check
    // below therefore runs for every case, and a dialog that also saved, or a toggle that also
    // opened a window, would fail.
    std::vector<std::string> messages;
    std::vector<QString> titles;
    bool saved = false;
    switch (click.effect) {
    case Effect::None:
        break;
    case Effect::AgcSwitched:
        // The AGC is on when a test starts, so a single click can lead only to DISABLED.
        messages = {"Calmvoice AGC is now DISABLED."};
        saved = true;
        break;
    case Effect::IgnoreToggled:
        messages = {"Client 'Alice' is now IGNORED by Calmvoice."};
        saved = true;
        break;
    case Effect::GlobalDialog:
        titles = {QStringLiteral("Calmvoice Global Settings")};
        break;
    case Effect::ClientDialog:
        titles = {QStringLiteral("Calmvoice Client Settings: Alice")};
        break;
    }
    EXPECT_EQ(host().messages(), messages);
    EXPECT_EQ(visibleTitles(), titles);
    EXPECT_EQ(testing_support::fileExists(configFile()), saved) << fileContent();
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_NICKNAME), click.type == PLUGIN_MENU_TYPE_CLIENT ? 1 : 0)
        << "a client menu asks for the nickname whatever the item, no other menu does";

    // Both toggles leave Alice's voice alone, one because the AGC is off for everybody, the other
    // because she is ignored. In the remaining cases she is still levelled with the starting
    // values, -10 dB and normalization on, which shows that the click changed no setting.
    if (click.effect == Effect::AgcSwitched || click.effect == Effect::IgnoreToggled) {
        expectUntouched(kAlice);
    } else {
        expectLevelled(kAlice, -10.0f, true);
    }
}

// The case name becomes the end of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clicks, MenuDispatch, testing::ValuesIn(kDispatchCases),
                         [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// Before ts3plugin_init or after ts3plugin_shutdown a click or a key press (the client should send
// none) does nothing: no dialog that could outlive the library, no file saved over with what was not read.
struct Season {
    const char* name;
    bool beforeInit;  // else after shutdown
};

class MenuOutOfSeason : public ControlsTest, public testing::WithParamInterface<Season> {};

TEST_P(MenuOutOfSeason, DoesNothing)
{
    // These values differ from the state the running plug-in holds (AGC on, normalization on, -10,
    // nobody ignored), and it has not read them. A save at any later point, the shutdown included,
    // would overwrite them and show as a changed file.
    const std::string planted = globalLines(true, false, "-5") + "ignore_bob-uid==1\n";
    testing_support::writeFile(configFile(), planted);
    stopPlugin();
    // Shutdown alone gives the second season. For the first, the library is unloaded and loaded
    // afresh without being started, so no state from an earlier start can be left in it.
    if (GetParam().beforeInit) {
        unloadPlugin();
        loadPlugin();
    }
    for (const DispatchCase& click : kDispatchCases) {
        plugin().onMenuItemEvent(kConnection, click.type, click.menuItemID, kAlice);
    }
    for (const char* hotkey : {"calmvoice_toggle_agc", "calmvoice_global_settings"}) {
        plugin().onHotkeyEvent(hotkey);
    }
    EXPECT_EQ(host().messages(), std::vector<std::string>{});
    EXPECT_EQ(visibleTitles(), std::vector<QString>{});
    EXPECT_EQ(fileContent(), planted);
    // A running plug-in asks for the nickname on a client click; here even that question must not
    // reach the host.
    EXPECT_EQ(host().totalRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, MenuOutOfSeason,
                         testing::Values(Season{"BeforeInit", true}, Season{"AfterShutdown", false}),
                         [](const testing::TestParamInfo<Season>& info) { return std::string(info.param.name); });

using AgcToggle = ControlsTest;

TEST_F(AgcToggle, TwoClicksDisableThenEnableSavingEachTime)
{
    // Gives Alice a gain and an envelope before the AGC goes off. Without this buffer the last
    // check on her could not tell a continued state from a fresh one.
    expectLevelled(kAlice, -10.0f, true);

    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(fileContent(), globalLines(false, true, "-10"));
    expectUntouched(kAlice);
    expectUntouched(kBob);

    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    // The extra parentheses keep the commas of the initializer list from splitting it into several
    // macro arguments.
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.",
                                                           "Calmvoice AGC is now ENABLED."}));
    // The gain and envelope carry on where they stopped.
    expectLevelled(kAlice, -10.0f, true);
    // Bob was heard only while the AGC was off, so this covers a client whose levelling begins
    // after the toggle.
    expectLevelled(kBob, -10.0f, true);
}

TEST_F(AgcToggle, KeepsTheTablesAsTheyAre)
{
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    // The identifier "alice-uid=" ends in "=" itself, and the file puts another before the value,
    // hence "==1".
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\n");
    // The AGC is on again at this point, so only the ignore entry can still keep her voice
    // unchanged.
    expectUntouched(kAlice);
}

using IgnoreToggle = ControlsTest;

TEST_F(IgnoreToggle, IgnoresThenReleasesTheClientByIdAndIdentifier)
{
    expectLevelled(kAlice, -10.0f, true);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\n");
    expectUntouched(kAlice);
    // Bob is levelled as before, so the ignore applies to one client and not to the whole
    // connection.
    expectLevelled(kBob, -10.0f, true);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Client 'Alice' is now IGNORED by Calmvoice.",
                                                           "Client 'Alice' is no longer ignored by Calmvoice."}));
    // The release picks up the gain of the buffer played before the ignore; the ignored buffer in
    // between must not have moved it.
    expectLevelled(kAlice, -10.0f, true);
    // One question for each click: the second notice does not reuse the nickname from the first.
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_NICKNAME), 2);
}

// Remembered as ignored and not heard yet: the toggle acts on what applies, and releases her.
TEST_F(IgnoreToggle, RememberedAndNotHeardYetIsReleased)
{
    restartWith(globalLines(true, true, "-10") + "ignore_alice-uid==1\n");

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages(), std::vector<std::string>{"Client 'Alice' is no longer ignored by Calmvoice."});
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectLevelled(kAlice, -10.0f, true);
}

TEST_F(IgnoreToggle, RemovesAnIdentifierAdoptedAtTheFirstBuffer)
{
    restartWith(globalLines(true, true, "-10") + "ignore_alice-uid==1\n");
    expectUntouched(kAlice);  // adopted: the client ID is now ignored

    // The buffer above is what makes the difference from the previous test: with the client ID
    // already ignored, the same click on the same file now releases.
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages(), std::vector<std::string>{"Client 'Alice' is no longer ignored by Calmvoice."});
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectLevelled(kAlice, -10.0f, true);
}

// A nickname as the host returns it and the complete notice expected for it, compared byte for
// byte.
struct NicknameCase {
    const char* name;
    std::string nickname;
    std::string ignoredNotice;
};

// At 300 bytes this is over the 217 a notice can spare, so 214 of them and the three bytes of the
// ellipsis remain.
const std::string kLongNickname(300, 'n');
// What the notices put after each "[" of a nickname.
const std::string kZeroWidthSpace = "\xE2\x80\x8B";

// The fill constructor of std::string repeats a single char, while the pieces here take several
// bytes. A count of zero gives an empty string.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// What stands for the part of a nickname that does not fit.
const std::string kEllipsis = "\xE2\x80\xA6";
// What stands for bytes that are no UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";
// These 30 bytes and the 8 of "Client '" leave 255 - 38 = 217 for the nickname. Like the strings
// above, it is used while the case table is built at start-up; objects in one source file are
// initialised from top to bottom, so all of them must stay above the table.
const std::string kIgnored = "' is now IGNORED by Calmvoice.";

// A notice holds 255 bytes: "Client '", the nickname and the ending leave it 217. A longer one is
// shortened to whole characters and "…" (214 bytes at most), so the notice stays UTF-8 and keeps its end.
const NicknameCase kNicknameCases[] = {
    {"FormatDirectives", "%s%n%x", "Client '%s%n%x" + kIgnored},
    {"Utf8", "Zo\xC3\xAB \xF0\x9F\x8E\xA7", "Client 'Zo\xC3\xAB \xF0\x9F\x8E\xA7" + kIgnored},
    {"LongerThanTheNotice", kLongNickname, "Client '" + std::string(214, 'n') + kEllipsis + kIgnored},
    // 200 two-byte characters: 107 of them, never half of one.
    {"TwoByteCharacters", repeated("\xC3\xA9", 200), "Client '" + repeated("\xC3\xA9", 107) + kEllipsis + kIgnored},
    {"FourByteCharacterAtTheCut", std::string(212, 'n') + "\xF0\x9F\x8E\xA7nnnn",
     "Client '" + std::string(212, 'n') + kEllipsis + kIgnored},
    // A "[" and the space after it go in together or not at all.
    {"WholeNoticeOf255Bytes", std::string(211, 'n') + "[b]",
     "Client '" + std::string(211, 'n') + "[" + kZeroWidthSpace + "b]" + kIgnored},
    {"OneByteOver", std::string(212, 'n') + "[b]", "Client '" + std::string(212, 'n') + kEllipsis + kIgnored},
    {"BracketAndSpaceFitBeforeTheCut", std::string(210, 'n') + "[bbbbbbbb",
     "Client '" + std::string(210, 'n') + "[" + kZeroWidthSpace + kEllipsis + kIgnored},
    {"BracketDoesNotFitBeforeTheCut", std::string(211, 'n') + "[bbbbbbbb",
     "Client '" + std::string(211, 'n') + kEllipsis + kIgnored},
    {"OnlyOpeningBrackets", std::string(100, '['),
     "Client '" + repeated(std::string("[") + kZeroWidthSpace, 53) + kEllipsis + kIgnored},
    // Bytes that are no UTF-8 show as U+FFFD, one for each longest start of a character, so that the
    // host is never handed a malformed notice.
    {"LoneLeadByteAtTheEnd", "Zo\xC3", "Client 'Zo" + kReplacement + kIgnored},
    {"StrayContinuationBytes", "\x80\xBFx", "Client '" + repeated(kReplacement, 2) + "x" + kIgnored},
    {"CharacterCutShortBeforeAscii", "\xF0\x9F\x8E" "a", "Client '" + kReplacement + "a" + kIgnored},
    {"OverlongSurrogateAndBeyondUnicode", "\xC0\xAF" "\xED\xA0\x80" "\xF4\x90\x80\x80",
     "Client '" + repeated(kReplacement, 9) + kIgnored},
    {"MalformedAndTooLong", std::string(100, '\xFF'), "Client '" + repeated(kReplacement, 71) + kEllipsis + kIgnored},
};

void PrintTo(const NicknameCase& nickname, std::ostream* os)
{
    *os << nickname.name;
}

class IgnoreNotice : public ControlsTest, public testing::WithParamInterface<NicknameCase> {};

TEST_P(IgnoreNotice, PrintsTheNicknameWholeOrShortenedToFit)
{
    // Changes the nickname and keeps the identifier, so every case must save the same ignore line,
    // whatever the name holds.
    host().setClient(kConnection, kAlice, GetParam().nickname, "alice-uid=");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    ASSERT_EQ(host().messages().size(), 1u);
    // The cuts follow from 214 bytes before the ellipsis. 107 two-byte characters fill them
    // exactly; after 212 letters a four-byte character would end at 216 and is dropped; "[" with
    // its space takes 4 bytes, so 53 pairs (212) fit and 54 (216) do not; 71 replacement
    // characters take 213. Without a cut, 211 letters and "[b]" with its space give 211 + 6 = 217,
    // which just fits.
    EXPECT_EQ(host().messages()[0], GetParam().ignoredNotice);
    EXPECT_LE(host().messages()[0].size(), 255u);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\n");
}

INSTANTIATE_TEST_SUITE_P(Nicknames, IgnoreNotice, testing::ValuesIn(kNicknameCases),
                         [](const testing::TestParamInfo<NicknameCase>& info) { return std::string(info.param.name); });

// Direction controls and right-to-left letters, as UTF-8.
const std::string kRlo = "\xE2\x80\xAE";  // RIGHT-TO-LEFT OVERRIDE
const std::string kRle = "\xE2\x80\xAB";  // RIGHT-TO-LEFT EMBEDDING
const std::string kPdf = "\xE2\x80\xAC";  // POP DIRECTIONAL FORMATTING
const std::string kRli = "\xE2\x81\xA7";  // RIGHT-TO-LEFT ISOLATE
const std::string kFsi = "\xE2\x81\xA8";  // FIRST STRONG ISOLATE
const std::string kPdi = "\xE2\x81\xA9";  // POP DIRECTIONAL ISOLATE
const std::string kRlm = "\xE2\x80\x8F";  // RIGHT-TO-LEFT MARK
const std::string kHebrew = "\xD7\x90\xD7\x91\xD7\x92";  // alef bet gimel
const std::string kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";

struct DirectionCase {
    const char* name;
    std::string nickname;
    std::string shown;  // as the notices show it
};

// A nickname that could turn the notice's words around is isolated, and what it leaves open or
// closes beyond itself is mended inside the isolate.
const DirectionCase kDirectionCases[] = {
    {"Override", kRlo + "evil", kFsi + kRlo + "evil" + kPdf + kPdi},
    {"NoticeTextThenOverride", "Eve' is now IGNORED" + kRlo, kFsi + "Eve' is now IGNORED" + kRlo + kPdf + kPdi},
    {"Hebrew", kHebrew + " 12", kFsi + kHebrew + " 12" + kPdi},
    {"ArabicThenLatin", kArabic + " Bob", kFsi + kArabic + " Bob" + kPdi},
    {"RightToLeftMark", kRlm + "x", kFsi + kRlm + "x" + kPdi},
    {"IsolateLeftOpen", kRli + "x" + kHebrew, kFsi + kRli + "x" + kHebrew + kPdi + kPdi},
    {"StrayIsolateEndThenOverride", "x" + kPdi + kRlo + "y", kFsi + "x" + kRlo + "y" + kPdf + kPdi},
    {"StrayPopsAroundAnEmbedding", kPdf + kRle + "ab" + kPdf + kPdf + kRlo + "cd",
     kFsi + kRle + "ab" + kPdf + kRlo + "cd" + kPdf + kPdi},
    {"IsolateEndClosesTheOverrideInside", kFsi + kRlo + "ab" + kPdi + "cd",
     kFsi + kFsi + kRlo + "ab" + kPdf + kPdi + "cd" + kPdi},
};

void PrintTo(const DirectionCase& nickname, std::ostream* os)
{
    *os << nickname.name;
}

class IgnoreNoticeDirection : public ControlsTest, public testing::WithParamInterface<DirectionCase> {};

TEST_P(IgnoreNoticeDirection, KeepsTheNoticesWordsInTheirOrder)
{
    host().setClient(kConnection, kAlice, GetParam().nickname, "alice-uid=");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    const std::string before = "Client '";
    const std::string notices[] = {kIgnored, "' is no longer ignored by Calmvoice."};
    const std::vector<std::string> messages = host().messages();
    ASSERT_EQ(messages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& message = messages[i];
        EXPECT_EQ(message, before + GetParam().shown + notices[i]);
        expectOwnWordsInWrittenOrder(QString::fromStdString(message), int(before.size()), int(notices[i].size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Nicknames, IgnoreNoticeDirection, testing::ValuesIn(kDirectionCases),
                         [](const testing::TestParamInfo<DirectionCase>& info) { return std::string(info.param.name); });

// Shortened to fit, an isolated nickname is still closed and isolated, whole characters only.
using IgnoreNoticeShortened = ControlsTest;

TEST_F(IgnoreNoticeShortened, LongNicknameIsShortenedInsideItsIsolate)
{
    const struct {
        const char* name;
        std::string nickname;
    } cases[] = {
        {"Hebrew", repeated(kHebrew, 60)},
        {"Overrides", repeated(kRlo + "ab", 80)},
        {"IsolatesLeftOpen", repeated(kRli + "x", 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().reset();
        host().setClient(kConnection, kAlice, c.nickname, "alice-uid=");
        clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
        const std::vector<std::string> messages = host().messages();
        ASSERT_EQ(messages.size(), 1u);
        const std::string& message = messages[0];
        EXPECT_LE(message.size(), 255u);
        EXPECT_EQ(message.rfind("Client '" + kFsi, 0), 0u) << message;
        ASSERT_GE(message.size(), kIgnored.size() + kEllipsis.size());
        EXPECT_EQ(message.substr(message.size() - kIgnored.size() - kPdi.size()), kPdi + kIgnored) << message;
        EXPECT_NE(message.find(kEllipsis), std::string::npos);
        const QString shown = QString::fromStdString(message);
        EXPECT_EQ(shown.toUtf8().toStdString(), message) << "still UTF-8";
        expectOwnWordsInWrittenOrder(shown, 8, int(kIgnored.size()));
        clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);  // back to not ignored for the next case
    }
}

// The tags a lenient BBCode reader would see: "[", optional blanks and "/", a name in any case
// (or "*"), and a "]" before the next "[". Unknown names count too.
std::vector<std::string> bbcodeTags(const std::string& text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    // Plain ranges, because std::isalpha depends on the locale and is undefined for negative char
    // values, which the bytes of UTF-8 text can be.
    const auto isNameStart = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*';
    };
    std::vector<std::string> tags;
    // The search goes on one character after this "[", not after the tag, so nested brackets are
    // each tried. In "[b[i]x[/i]]" the first "[" runs into another "[" and gives nothing, then
    // "[i]" and "[/i]" are found.
    for (std::size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
        std::size_t i = open + 1;
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        if (i < text.size() && text[i] == '/') {
            ++i;
        }
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        // Ends here for a "[" at the end of the text, before another bracket, or before a
        // zero-width space, whose first byte 0xE2 starts no name. That is why the inserted space
        // keeps a reader from seeing a tag.
        if (i == text.size() || !isNameStart(text[i])) {
            continue;
        }
        const std::size_t close = text.find_first_of("[]", i);
        if (close != std::string::npos && text[close] == ']') {
            tags.push_back(text.substr(open, close - open + 1));
        }
    }
    return tags;
}

// Takes out the one space the notice puts after each "["; a "[" without it is marked, so that a
// missing space shows as a difference.
std::string withoutInsertedSpaces(const std::string& shown)
{
    std::string nickname;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        nickname += shown[i];
        if (shown[i] != '[') {
            continue;
        }
        // For a "[" in the last place i + 1 equals the size, which compare accepts, so it is
        // reported as a missing space and nothing is thrown.
        if (shown.compare(i + 1, kZeroWidthSpace.size(), kZeroWidthSpace) == 0) {
            // Skips one space and no more. A nickname that has its own zero-width space after the
            // "[" is shown with two, and the second is kept as part of the name.
            i += kZeroWidthSpace.size();
        } else {
            nickname += "<no space after [>";
        }
    }
    return nickname;
}

struct MarkupCase {
    const char* name;
    std::string nickname;
    int tagsInNickname;  // what the matcher finds in the nickname itself
};

// The counts are those of bbcodeTags: "[list]", "[*]" and "[/list]" make 3, and in "[[[]]][]"
// every "[" is followed by another bracket, which makes 0.
const MarkupCase kMarkupCases[] = {
    {"Link", "[url=https://a.io]Help[/url]", 2},
    {"LinkInCapitals", "[URL=https://a.io]Help[/URL]", 2},
    {"MixedCaseColour", "[CoLoR=red]hi[/cOlOr]", 2},
    {"BlanksInsideTheTag", "[ b ]x[ / b ]", 2},
    {"Image", "[img]https://a.io/p.png[/img]", 2},
    {"Nested", "[b[i]x[/i]]", 2},
    {"ListItem", "[list][*]x[/list]", 3},
    {"ClanTag", "[CLAN] Bob", 1},
    {"UnclosedSize", "[size=30]LOUD", 1},
    {"OpeningBracket", "[", 0},
    {"ClosingBracket", "]", 0},
    {"OnlyBrackets", "[[[]]][]", 0},
    {"Utf8WithBrackets", "[Zo\xC3\xAB] \xF0\x9F\x8E\xA7 [/Zo\xC3\xAB]", 2},
    {"OwnZeroWidthSpaceAfterBracket", "[\xE2\x80\x8B" "b]x", 0},
    // 30 characters, the longest nickname the client allows.
    {"ThirtyCharactersOfTags", "[b][i][u][s][size=9][url]x[/u]", 7},
};

void PrintTo(const MarkupCase& markup, std::ostream* os)
{
    *os << markup.name;
}

class IgnoreNoticeMarkup : public ControlsTest, public testing::WithParamInterface<MarkupCase> {};

TEST_P(IgnoreNoticeMarkup, ShowsTheNicknameLiterallyInBothNotices)
{
    const std::string& nickname = GetParam().nickname;
    // Tried on the bare nickname first. A matcher that found nothing at all would otherwise pass
    // the "no tag" check on the notice below.
    EXPECT_EQ(bbcodeTags(nickname).size(), static_cast<std::size_t>(GetParam().tagsInNickname))
        << "the matcher sees the nickname's own tags";
    host().setClient(kConnection, kAlice, nickname, "alice-uid=");
    // The first click ignores and the second releases, so the two messages come in the order of
    // the suffixes.
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);

    const std::string prefix = "Client '";
    const std::vector<std::string> suffixes = {"' is now IGNORED by Calmvoice.", "' is no longer ignored by Calmvoice."};
    const std::vector<std::string> messages = host().messages();
    ASSERT_EQ(messages.size(), suffixes.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& notice = messages[i];
        SCOPED_TRACE(notice);
        // Must hold before the lengths are subtracted below: they are unsigned, and a notice that
        // is too short would wrap round to a huge count.
        ASSERT_GE(notice.size(), prefix.size() + suffixes[i].size());
        ASSERT_EQ(notice.compare(0, prefix.size(), prefix), 0);
        ASSERT_EQ(notice.compare(notice.size() - suffixes[i].size(), suffixes[i].size(), suffixes[i]), 0);
        const std::string shown =
            notice.substr(prefix.size(), notice.size() - prefix.size() - suffixes[i].size());

        EXPECT_EQ(bbcodeTags(notice), std::vector<std::string>{}) << "no tag anywhere in the notice";
        EXPECT_EQ(withoutInsertedSpaces(shown), nickname);
        // With no "[" in the name nothing may be inserted, so "]" alone passes through unchanged.
        if (nickname.find('[') == std::string::npos) {
            EXPECT_EQ(shown, nickname);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Nicknames, IgnoreNoticeMarkup, testing::ValuesIn(kMarkupCases),
                         [](const testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.name); });

struct MissingAnswer {
    const char* name;
    HostAnswer answer;
};

void PrintTo(const MissingAnswer& missing, std::ostream* os)
{
    *os << missing.name;
}

// The host may report an error or report success and still hand over a null string; checking the
// return code alone would miss the second.
const MissingAnswer kMissingNicknames[] = {
    {"Failure", HostAnswer::failure()},
    {"NullOnSuccess", HostAnswer::nullOnSuccess()},
};

class WithoutNickname : public ControlsTest, public testing::WithParamInterface<MissingAnswer> {};

TEST_P(WithoutNickname, IgnoreToggleDoesNothingAtAll)
{
    host().setNickname(kConnection, kAlice, GetParam().answer);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_TRUE(host().messages().empty());
    EXPECT_EQ(fileContent(), "<none>");
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER), 1) << "asked first, before the nickname";
    expectLevelled(kAlice, -10.0f, true);
}

INSTANTIATE_TEST_SUITE_P(Answers, WithoutNickname, testing::ValuesIn(kMissingNicknames),
                         [](const testing::TestParamInfo<MissingAnswer>& info) { return std::string(info.param.name); });

// An identifier with a line feed in it is treated like one that never came.
const MissingAnswer kMissingIdentifiers[] = {
    {"Failure", HostAnswer::failure()},
    {"NullOnSuccess", HostAnswer::nullOnSuccess()},
    // Would forge a line of the file if it were used as a key.
    {"HoldsALineFeed", HostAnswer::of("evil\npluginEnabled=0")},
};

class WithoutIdentifier : public ControlsTest, public testing::WithParamInterface<MissingAnswer> {};

TEST_P(WithoutIdentifier, IgnoreToggleChangesOnlyTheClientIdAndStillSaves)
{
    host().setUniqueIdentifier(kConnection, kAlice, GetParam().answer);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    // Said once: the second toggle prints its own notice only.
    EXPECT_EQ(host().messages(),
              (std::vector<std::string>{"Client 'Alice' is now IGNORED by Calmvoice.", kNoIdentifierNotice}));
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectUntouched(kAlice);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().size(), 3u);
    EXPECT_EQ(host().messages().back(), "Client 'Alice' is no longer ignored by Calmvoice.");
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectLevelled(kAlice, -10.0f, true);
}

INSTANTIATE_TEST_SUITE_P(Answers, WithoutIdentifier, testing::ValuesIn(kMissingIdentifiers),
                         [](const testing::TestParamInfo<MissingAnswer>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The toggle acts for one person, the one its notice names, even when the host hands the client ID
// on while it is asked.

struct HandOver {
    const char* name;
    std::size_t during;  // the lookup during which Alice leaves and Bob joins on her ID
    std::vector<std::string> messages;
    std::string file;
};

void PrintTo(const HandOver& handOver, std::ostream* os)
{
    *os << handOver.name;
}

const HandOver kHandOvers[] = {
    // Asked first, the identifier is already Bob's: the toggle is his, and says so.
    {"DuringTheIdentifierLookup", CLIENT_UNIQUE_IDENTIFIER, {"Client 'Bob' is now IGNORED by Calmvoice."},
     "ignore_bob-uid==1\n"},
    // The nickname may be either's: the toggle does nothing rather than act for someone not clicked.
    {"DuringTheNicknameLookup", CLIENT_NICKNAME, {}, "<none>"},
};

class IgnoreToggleHandOver : public ControlsTest, public testing::WithParamInterface<HandOver> {};

TEST_P(IgnoreToggleHandOver, ActsForOnePersonAndNamesThem)
{
    host().onNextRequest(kConnection, kAlice, GetParam().during, [this] {
        hostsim::sendClientLeft(plugin(), kConnection, kAlice, hostsim::Leave::Disconnect);
        host().setClient(kConnection, kAlice, "Bob", "bob-uid=");
        hostsim::sendClientJoined(plugin(), kConnection, kAlice);
    });
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages(), GetParam().messages);
    EXPECT_EQ(fileContent(), GetParam().file == "<none>" ? "<none>" : globalLines(true, true, "-10") + GetParam().file);
    if (GetParam().messages.empty()) {
        expectLevelled(kAlice, -10.0f, true);
        // The next click is plainly Bob's.
        clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
        EXPECT_EQ(host().messages(), std::vector<std::string>{"Client 'Bob' is now IGNORED by Calmvoice."});
    }
    expectUntouched(kAlice);
}

INSTANTIATE_TEST_SUITE_P(Lookups, IgnoreToggleHandOver, testing::ValuesIn(kHandOvers),
                         [](const testing::TestParamInfo<HandOver>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Changes that cannot be kept say so, once per cause until the client quits.

struct UnreadableFile {
    const char* name;
    void (*make)(const std::string& path);
};

void writeZeros(const std::string& path)
{
    testing_support::writeFile(path, std::string(8192, '\0'));
}

void makeFifo(const std::string& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

void makeFolder(const std::string& path)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
}

const UnreadableFile kUnreadableFiles[] = {
    {"ZerosAfterACrash", writeZeros},
    {"Fifo", makeFifo},
    {"FolderAtThePath", makeFolder},
};

void PrintTo(const UnreadableFile& file, std::ostream* os)
{
    *os << file.name;
}

class UnkeptChanges : public ControlsTest, public testing::WithParamInterface<UnreadableFile> {
protected:
    // What is at the settings file's path, as a comparison can tell it apart.
    std::string whatIsThere() const
    {
        struct stat info {};
        if (::lstat(configFile().c_str(), &info) != 0) {
            return "nothing";
        }
        if (S_ISFIFO(info.st_mode)) {
            return "a FIFO";
        }
        if (S_ISDIR(info.st_mode)) {
            return "a folder";
        }
        return fileContent();
    }
};

TEST_P(UnkeptChanges, FileUnreadableAtStartIsToldOnceAndMovingItAwaySavesAgain)
{
    stopPlugin();
    GetParam().make(configFile());
    startPlugin();
    const std::string before = whatIsThere();

    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.", kUnreadableFileNotice}));
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    // A stop and start of the plug-in is no quit of the client: it is not said again.
    stopPlugin();
    startPlugin();
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    EXPECT_EQ(host().messages(),
              (std::vector<std::string>{"Calmvoice AGC is now DISABLED.", kUnreadableFileNotice,
                                        "Client 'Alice' is now IGNORED by Calmvoice.", "Calmvoice AGC is now ENABLED.",
                                        "Client 'Bob' is now IGNORED by Calmvoice."}));
    EXPECT_EQ(whatIsThere(), before) << "never saved over";
    expectUntouched(kAlice);

    // As the notice says: with the file moved away, the next change is saved, and all before it.
    ASSERT_EQ(std::system(("rm -rf '" + configFile() + "'").c_str()), 0);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(host().messages().size(), 6u);
    EXPECT_EQ(fileContent(), globalLines(false, true, "-10") + "ignore_alice-uid==1\nignore_bob-uid==1\n");
}

INSTANTIATE_TEST_SUITE_P(Files, UnkeptChanges, testing::ValuesIn(kUnreadableFiles),
                         [](const testing::TestParamInfo<UnreadableFile>& info) { return std::string(info.param.name); });

class UnkeptChange : public ControlsTest {
protected:
    // Holds the file as another client's save rewriting it in place does: a second name, and its lock.
    void holdFile()
    {
        ASSERT_EQ(::link(configFile().c_str(), elsewhere_.file("second-name").c_str()), 0);
        held_ = ::open(configFile().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(::flock(held_, LOCK_EX), 0);
    }
    void letGoOfFile()
    {
        ::close(held_);
        ::unlink(elsewhere_.file("second-name").c_str());
    }

    // The client's GUI thread goes on with its event loop until `done`, for 20 s at most: far beyond
    // the 5 s that a held-back save is tried again.
    template <typename Done>
    static void runEventLoopUntil(Done done)
    {
        for (int look = 0; look < 4000 && !done(); ++look) {
            QCoreApplication::processEvents();
            usleep(5000);
        }
    }

private:
    testing_support::TempDir elsewhere_;
    int held_ = -1;
};

TEST_F(UnkeptChange, SaveThatFailsIsToldOnceAndTheNextThatWorksSaves)
{
    restartWith(globalLines(true, true, "-10"));
    ASSERT_EQ(::chmod(configFile().c_str(), 0444), 0);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.", kNotWrittenNotice,
                                                           "Client 'Alice' is now IGNORED by Calmvoice."}));
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectUntouched(kAlice);

    ASSERT_EQ(::chmod(configFile().c_str(), 0644), 0);
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    EXPECT_EQ(host().messages().size(), 4u);
    EXPECT_EQ(fileContent(), globalLines(false, true, "-10") + "ignore_alice-uid==1\nignore_bob-uid==1\n");
}

TEST_F(UnkeptChange, FolderThatIsGoneIsToldAsASaveThatFails)
{
    host().setConfigDirectory(configDir_.path() + "/gone/");
    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.", kNotWrittenNotice}));
}

// Another client or program holds the file (here as a save rewriting in place does: the file has a
// second name, and its lock is taken): the change is not lost, nor is anything said, but saved again
// from the GUI thread soon after the holder lets go, without another change; whatever made it.
TEST_F(UnkeptChange, SaveThatMeetsAHeldFileIsWrittenOnceTheHolderLetsGo)
{
    const struct {
        const char* name;
        std::function<void()> change;
        std::string saved;
        std::vector<std::string> told;
    } cases[] = {
        {"the AGC toggle", [this] { clickGlobal(MENU_ID_TOGGLE_AGC); }, globalLines(false, true, "-10"),
         {"Calmvoice AGC is now DISABLED."}},
        {"the advanced dialog's press",
         [this] {
             const std::vector<QDialog*> before = visibleDialogs();
             plugin().configure(nullptr, nullptr);
             const DialogWidgets w = dialogOpenedSince(before);
             ASSERT_TRUE(w.checkBox && w.applyButton);
             w.checkBox->setChecked(true);
             press(w.applyButton);
         },
         globalLines(true, true, "-10") + "quietPauses=1\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartWith(globalLines(true, true, "-10"));
        const std::size_t toldBefore = host().messages().size();
        holdFile();
        c.change();
        EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
        QCoreApplication::processEvents();
        letGoOfFile();
        runEventLoopUntil([&] { return fileContent() == c.saved; });
        EXPECT_EQ(fileContent(), c.saved);
        const std::vector<std::string> messages = host().messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(toldBefore), messages.end()),
                  c.told);
    }
}

// Held for longer than the saves are tried again: said once, and the change holds in memory.
TEST_F(UnkeptChange, FileHeldForLongerThanTheSavesTryIsToldOnce)
{
    restartWith(globalLines(true, true, "-10"));
    holdFile();
    clickGlobal(MENU_ID_TOGGLE_AGC);
    // Tries for 5 s, then says so.
    runEventLoopUntil([&] { return host().messages().size() >= 2; });
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.", kFileHeldNotice}));
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    letGoOfFile();
    clickGlobal(MENU_ID_TOGGLE_AGC);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(fileContent(), globalLines(false, true, "-10"));
    EXPECT_EQ(host().messages().size(), 4u);
}

// Still held when the plug-in stops (the client quits, or the plug-in is stopped in its list) before
// the saves stop trying: the last try is said to have failed, where the change went untold.
TEST_F(UnkeptChange, FileStillHeldWhenThePluginStopsIsTold)
{
    restartWith(globalLines(true, true, "-10"));
    holdFile();
    clickGlobal(MENU_ID_TOGGLE_AGC);
    stopPlugin();
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.", kFileHeldNotice}));
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    letGoOfFile();
}

// A carriage return in an identifier would end the line that holds it: the choice applies, on every
// tab where that person is, and is said to be unsaved.
TEST_F(UnkeptChange, IdentifierTheFileCannotHoldIsToldOnce)
{
    host().setClient(kConnection, kAlice, "Alice", "alice\r=");
    host().setClient(kConnection, kBob, "Bob", "bob\r=");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    EXPECT_EQ(host().messages(),
              (std::vector<std::string>{"Client 'Alice' is now IGNORED by Calmvoice.", kUnwritableIdentifierNotice,
                                        "Client 'Bob' is now IGNORED by Calmvoice."}));
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectUntouched(kAlice);
    expectUntouched(kBob);
}

}  // namespace
}  // namespace controls_test
