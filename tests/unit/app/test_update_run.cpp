// The update run against the simulated reader: the whole road of a healthy
// update, every refusal and failure with what the operator is told, the
// settings carried across in the settings file, the run resumed from the
// loader, and a settings file left by an unfinished run.
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <sys/stat.h>

#include "SimLoader.h"
#include "SimSettings.h"
#include "app/SettingsJournal.h"
#include "UpdateRunTestSupport.h"
#include "instrument/SettingsFile.h"
#include "loader/LoaderResult.h"
#include "serial/SerialResult.h"
#include "unit/serial/PtyPair.h"

namespace {

const char kCaption[] = "Tallix Firmware Updater";

// The loader-failure text of a run.
std::string LoaderFailure(int rc)
{
    return std::string("The ") + kCaption + " encountered an error working with your Tallix.\n\nPlease try again.\n\n[Error " +
           std::to_string(rc) + "]";
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

class UpdateRunSteps : public UpdateRunTest {
protected:
    // The exchanges on the line in order: the firmware's commands as sent,
    // the loader's frames by their letter, one entry for a run of frames of
    // one letter; the clock's value left out.
    std::vector<std::string> Exchanges() const
    {
        std::vector<std::string> out;
        bool inLoader = false;
        const std::string prefix = "host sent \"";
        for (const std::string& line : simTrace_) {
            if (line == "loader starts") inLoader = true;
            if (line == "firmware starts") inLoader = false;
            if (line.rfind(prefix, 0) != 0) continue;
            std::string sent = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            if (inLoader && sent.size() > 2) sent = sent.substr(0, 1) + "...";
            if (sent.rfind("set -sec ", 0) == 0) sent = "set -sec ...";
            if (inLoader && !out.empty() && out.back() == sent) continue;
            out.push_back(sent);
        }
        return out;
    }

    // Makes the line go dead once the run restarts the instrument.
    void SilenceAfterRestart()
    {
        op_.onStatus = [this](const std::string& text) {
            if (text == "Restarting the Tallix, please wait...") restarting_ = true;
        };
        pump_.onWait = [this](unsigned ms) {
            if (restarting_ && ms == 2000) sim_.Config().faults.silent = true;
        };
    }

    bool restarting_ = false;
};

TEST(ElapsedWholeSeconds, RoundsDownAndSurvivesTheTickWrapping)
{
    EXPECT_EQ(ElapsedWholeSeconds(1000, 66900), 65u);
    EXPECT_EQ(ElapsedWholeSeconds(1000, 1999), 0u);
    EXPECT_EQ(ElapsedWholeSeconds(0xFFFFF000u, 0x00001000u), 8u);  // 8192 ms across the wrap
}

TEST_F(UpdateRunSteps, AHealthyReaderIsUpdatedWithItsSettingsKept)
{
    const std::string before = Dump();
    const int rc = Perform();
    ASSERT_EQ(rc, 1) << (op_.boxes.empty() ? "" : op_.boxes[0].message);
    EXPECT_TRUE(op_.boxes.empty());

    const std::vector<std::string> expected = {
        "get -ver\\r", "get -hver\\r", "get -batt\\r", "get -sn\\r", "get -contr\\r", "get -i\\r", "get -adc15\\r",
        "get -adc30\\r", "get -cal 0\\r", "get -cal 1\\r", "get -cal 2\\r", "get -cal 3\\r", "get -cal 4\\r",
        "get -cal 4\\r", "get -cal 4\\r",
        // The loader: its prompt, the connection, its version, the INFO and
        // flash erase, the segments and their words, the vectors.
        "boot KRAB\\r", "\\r", "P", "g...", "X...", "@...", "W...", "@...", "W...", "@...", "W...", "@...", "W...",
        "V...",
        // The new firmware.
        "get -ver\\r", "post\\r", "set -sn TX-555\\r", "set -contr 9\\r", "set -i LAB3\\r",
        "set -adc15 120 20 121 21 122 22\\r", "set -adc30 128 10 129 11 130 12\\r",
        "set -cal 0 TE10 0.9981 0.0120\\r", "set -cal 1 TE12 1.0034 -0.0040\\r",
        "set -cal 2 MP20 0.9875 0.1500\\r", "set -cal 3 XX1 1.0 2.0\\r",
        // Every setting written is read back and compared.
        "get -sn\\r", "get -contr\\r", "get -i\\r", "get -adc15\\r", "get -adc30\\r", "get -cal 0\\r", "get -cal 1\\r",
        "get -cal 2\\r", "get -cal 3\\r", "get -cal 4\\r", "get -cal 4\\r", "get -cal 4\\r",
        // The clock and the data.
        "set -sec ...", "yes\\r"};
    EXPECT_EQ(Exchanges(), expected);

    const std::vector<std::string> statuses = {"Connecting to Tallix...",
                                               "Checking battery power...",
                                               "Saving settings for this Tallix...",
                                               "Starting the firmware loader...",
                                               "Erasing firmware memory...",
                                               "Uploading new firmware code...",
                                               "Restarting the Tallix, please wait...",
                                               "Checking new firmware...",
                                               "Restoring settings...",
                                               "Erasing old data...",
                                               "Successfully updated firmware in " + std::to_string(elapsed_) +
                                                   " seconds."};
    EXPECT_EQ(op_.statusTexts, statuses);
    EXPECT_TRUE(op_.statusVisible);

    // The bar: 0, 2, 4, 6, 8, one step per erase event, 21, the upload to
    // about 90, then 92, 94, 96, 98 and 100.
    const std::vector<int>& p = op_.positions;
    ASSERT_GT(p.size(), 12u);
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 5), (std::vector<int>{0, 2, 4, 6, 8}));
    std::size_t i = 5;
    while (i < p.size() && p[i] == p[i - 1] + 1)
        ++i;
    ASSERT_LT(i, p.size());
    EXPECT_GT(i, 5u) << "the erase moved the bar";
    EXPECT_EQ(p[i], 21);
    const std::size_t end = p.size() - 5;
    EXPECT_EQ(std::vector<int>(p.begin() + static_cast<long>(end), p.end()), (std::vector<int>{92, 94, 96, 98, 100}));
    for (std::size_t k = i + 1; k < end; ++k)
        EXPECT_GE(p[k], p[k - 1]);
    EXPECT_GE(p[end - 1], 89);
    EXPECT_LE(p[end - 1], 91);

    // The instrument: the new firmware, its own settings, no data, the clock set.
    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(DataErases(), 1);
    EXPECT_GE(ClockCommands(), 1);

    // The settings file is gone; the archive keeps the copy.
    EXPECT_FALSE(SettingsFileThere());
    EXPECT_TRUE(std::filesystem::exists(folder_ / "archive"));
    EXPECT_TRUE(log_.Has("OrvaBSL Host: Finished updating device in " + std::to_string(elapsed_) + " seconds"));

    EXPECT_EQ(op_.connectTexts,
              (std::vector<std::string>{"Do NOT disconnect Tallix until finished.", "You may disconnect your Tallix now."}));
    EXPECT_EQ(op_.beeps, std::vector<MessageBeep>{MessageBeep::Asterisk});
    EXPECT_EQ(op_.runsStarted, 1);
    EXPECT_EQ(op_.runsFinished, 1);
    EXPECT_FALSE(state_.updateRunning);
    EXPECT_EQ(info_.postUpdateNotice, 1);  // no "adc" read for the reader; it has no notice
}

// --- The first connection ---

struct ConnectionTextCase {
    int rc;
    InstrumentInfo info;
    std::string text;
};

TEST(ConnectionErrorText, EachCodeHasItsText)
{
    InstrumentInfo known{};
    FillInstrumentInfo(LX9, 140, &known);
    const std::string unable = std::string("The ") + kCaption + " is unable to connect to your Tallix\n on Comm Port \"ttyUSB0 (Corvane)\".\n\n";
    // A port that could not be opened gets the reason under the text, in
    // the words every command uses (this machine has no ttyUSB0).
    const ConnectionTextCase cases[] = {
        {-5, {}, "Comm Port \"ttyUSB0 (Corvane)\" is already in use by another application.\nPlease choose a new Comm "
                 "Port to use or quit the application using this port.\n\nThe port is in use by another program."},
        {-2, {}, "Comm Port \"ttyUSB0 (Corvane)\" isn't available.\nPlease choose a new Comm Port to use.\n\nThe port "
                 "could not be opened: no such file or directory."},
        {-20, {}, unable + "Please check your serial cable and Comm Port choice."},
        {-21, {}, unable + "Please check your serial cable and Comm Port choice."},
        {-120, known, std::string("The ") + kCaption + " does not support your " + known.name + "\nrunning version 140."},
        {-120, {}, std::string("The ") + kCaption +
                       " is unable to connect to your unknown device\n on Comm Port \"ttyUSB0 (Corvane)\".\n\nPlease check "
                       "your serial cable and Comm Port choice.\n\nPlease verify the device connected is a \"Tallix\" and "
                       "has a version of\nfirmware that supports updates."},
        {-25, {}, std::string("The ") + kCaption +
                      " is unable to log into to your Tallix\n on Comm Port \"ttyUSB0 (Corvane)\".\n\nPlease try again or "
                      "contact your Corvane representative."},
        {-13, {}, unable + "Please check your serial cable and Comm Port choice.\nError -13\n\nThe port could not be "
                           "opened: permission denied (add your user to the port's group, usually dialout, and log in "
                           "again)."},
        {-110, {}, unable + "Please check your serial cable and Comm Port choice.\nError -110"},
    };
    for (const ConnectionTextCase& c : cases)
        EXPECT_EQ(ConnectionErrorText(c.rc, kCaption, "Tallix", "ttyUSB0 (Corvane)", c.info), c.text) << c.rc;
}

// The window names the port by its list entry; the reason is the port's
// that the entry names, here a pseudo-terminal this process holds.
TEST(ConnectionErrorText, TheReasonNamesWhoHoldsThePortOfAListEntry)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    const std::string entry = pty.SlavePath() + " Communications Port (busy)";
    EXPECT_EQ(ConnectionErrorText(-5, kCaption, "Tallix", entry, {}),
              "Comm Port \"" + entry + "\" is already in use by another application.\nPlease choose a new Comm Port to "
              "use or quit the application using this port.\n\nThe port is in use by another program (held by " + comm +
                  " (pid " + std::to_string(::getpid()) + ")).");
    ::close(fd);
}

struct RefusedConnectionCase {
    const char* what;
    void (*arrange)(UpdateRunTest& test, SimConfig& config, UpdaterState& state);
    std::string textStart;
};

class UpdateRunConnection : public UpdateRunSteps, public ::testing::WithParamInterface<RefusedConnectionCase> {};

TEST_P(UpdateRunConnection, AFailedConnectionIsToldAndTheWindowReset)
{
    GetParam().arrange(*this, sim_.Config(), state_);
    const std::string before = Dump();
    EXPECT_EQ(Perform(), -20);
    ASSERT_EQ(op_.boxes.size(), 1u);
    EXPECT_EQ(op_.boxes[0].title, "Connection Error");
    EXPECT_EQ(op_.boxes[0].kind, kMessageError);
    EXPECT_EQ(op_.boxes[0].message.rfind(GetParam().textStart, 0), 0u) << op_.boxes[0].message;
    EXPECT_FALSE(op_.statusVisible);
    EXPECT_EQ(op_.bar, 0);
    EXPECT_EQ(op_.connectTexts.back(), "Connect Tallix to computer comm port.");
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(SettingsFileThere());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UpdateRunConnection,
    ::testing::Values(
        RefusedConnectionCase{"busy",
                              [](UpdateRunTest& t, SimConfig&, UpdaterState&) {
                                  t.HoldPort();
                              },
                              "Comm Port \"ttyS0 (Corvane USB Serial)\" is already in use"},
        RefusedConnectionCase{"missing",
                              [](UpdateRunTest&, SimConfig&, UpdaterState& s) {
                                  s.portName = "ttyS7";
                                  s.portLabel = "ttyS7";
                              },
                              "Comm Port \"ttyS7\" isn't available."},
        RefusedConnectionCase{"silent, no loader",
                              [](UpdateRunTest&, SimConfig& c, UpdaterState&) { c.faults.silent = true; },
                              "The Tallix Firmware Updater is unable to connect to your Tallix\n on Comm Port \"ttyS0 "
                              "(Corvane USB Serial)\".\n\nPlease check your serial cable and Comm Port choice."},
        RefusedConnectionCase{"old LX-9",
                              [](UpdateRunTest&, SimConfig& c, UpdaterState&) {
                                  c.kind = 8;
                                  c.versionNumber = 140;
                              },
                              "The Tallix Firmware Updater does not support your Lumira LX-9\nrunning version 140."},
        RefusedConnectionCase{"unknown device",
                              [](UpdateRunTest&, SimConfig& c, UpdaterState&) { c.versionText = "ZQ 1.00"; },
                              "The Tallix Firmware Updater is unable to connect to your unknown device"}),
    [](const ::testing::TestParamInfo<RefusedConnectionCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// --- The checks before the loader ---

TEST_F(UpdateRunSteps, AnotherKindIsRefusedWithoutFactoryMode)
{
    sim_.Config().kind = 13;
    sim_.Config().versionNumber = 173;
    EXPECT_EQ(Perform(), -121);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Wrong Device"});
    EXPECT_EQ(op_.boxes[0].kind, kMessageError);
    const std::string found = KindDisplayName(13);
    EXPECT_EQ(op_.boxes[0].message, std::string("The ") + kCaption + " expected to find a Tallix;\nhowever, it found a " +
                                        found + ".\n\nThis updater can not update a " + found + ".");
    EXPECT_EQ(Sent("boot KRAB\\r"), 0);
}

TEST_F(UpdateRunSteps, AnotherKindInFactoryModeIsAskedAbout)
{
    sim_.Config().kind = 13;
    sim_.Config().versionNumber = 173;
    state_.factoryMode = true;
    state_.firmwareFileMode = true;
    op_.answers = {false};
    EXPECT_EQ(Perform(), -121);
    ASSERT_EQ(op_.boxes.size(), 1u);
    EXPECT_EQ(op_.boxes[0].kind, -1);
    EXPECT_EQ(op_.boxes[0].title, "Wrong Device");
    EXPECT_NE(op_.boxes[0].message.find(".\n\n[Factory Mode Override: Click OK to load FW anyway]"), std::string::npos);
    EXPECT_EQ(Sent("get -hver\\r"), 0);

    // Answered OK, the run goes on with the instrument found.
    op_.boxes.clear();
    op_.answers = {true};
    Perform();
    ASSERT_FALSE(op_.boxes.empty());
    EXPECT_EQ(op_.boxes[0].title, "Wrong Device");
    EXPECT_EQ(Sent("get -hver\\r"), 1);
    EXPECT_EQ(info_.kind, 13);
}

struct NewerCase {
    int version;
    bool factory;
    bool asked;
};

class UpdateRunNewer : public UpdateRunSteps, public ::testing::WithParamInterface<NewerCase> {};

TEST_P(UpdateRunNewer, OnlyANewerVersionOutsideFactoryModeIsAskedAbout)
{
    sim_.Config().versionNumber = GetParam().version;
    state_.factoryMode = GetParam().factory;
    op_.answers = {false};
    const int rc = Perform();
    if (GetParam().asked) {
        EXPECT_EQ(rc, -40);
        ASSERT_EQ(Titles(), std::vector<std::string>{"Newer Firmware"});
        EXPECT_EQ(op_.boxes[0].kind, -1);
        EXPECT_EQ(op_.boxes[0].message, "The firmware in your Tallix\nis newer than the version in this updater.\n\nAre "
                                        "you sure you want to load older firmware.");
    } else {
        EXPECT_EQ(rc, 1);
        EXPECT_TRUE(op_.boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, UpdateRunNewer,
                         ::testing::Values(NewerCase{174, false, true}, NewerCase{173, false, false},
                                           NewerCase{174, true, false}));

// The window's question before it flashes a reader at the carried version
// again: asked outside factory mode only, without the erase sentence when
// the data are kept; Cancel leaves the reader alone.
struct SameCase {
    int version;
    bool factory;
    bool dontErase;
    bool answer;
    int result;
    const char* question;  // null: none asked
};

class UpdateRunSame : public UpdateRunSteps, public ::testing::WithParamInterface<SameCase> {};

TEST_P(UpdateRunSame, TheSameVersionIsAskedAboutBeforeItIsFlashedAgain)
{
    const SameCase& c = GetParam();
    sim_.Config().versionNumber = c.version;
    state_.askBeforeReinstall = true;
    state_.factoryMode = c.factory;
    state_.dontEraseData = c.dontErase;
    op_.answers = {c.answer};
    EXPECT_EQ(Perform(), c.result);
    if (c.question) {
        ASSERT_EQ(Titles(), std::vector<std::string>{"Same Firmware"});
        EXPECT_EQ(op_.boxes[0].message, c.question);
    } else {
        EXPECT_TRUE(op_.boxes.empty());
    }
    EXPECT_EQ(Contains(simTrace_, "loader starts"), c.result == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateRunSame,
    ::testing::Values(
        SameCase{173, false, false, false, kRunAlreadyCurrent,
                 "This Tallix already runs 1.73. Update it again? Its stored measurement data will be erased."},
        SameCase{173, false, false, true, 1,
                 "This Tallix already runs 1.73. Update it again? Its stored measurement data will be erased."},
        SameCase{173, false, true, false, kRunAlreadyCurrent, "This Tallix already runs 1.73. Update it again?"},
        SameCase{173, true, false, false, 1, nullptr}, SameCase{170, false, false, false, 1, nullptr}));

TEST_F(UpdateRunSteps, ANewerVersionAnsweredOkIsUpdated)
{
    sim_.Config().versionNumber = 174;
    op_.answers = {true};
    EXPECT_EQ(Perform(), 1);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Newer Firmware"});
    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
}

TEST_F(UpdateRunSteps, HardwareRevisionCWithBlanksBeforeItIsAccepted)
{
    sim_.Config().hardwareRevision = " C";
    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty());
}

TEST_F(UpdateRunSteps, HardwareRevisionBIsRefused)
{
    sim_.Config().hardwareRevision = "B";
    EXPECT_EQ(Perform(), -120);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Wrong Hardware Revision"});
    EXPECT_EQ(op_.boxes[0].message, "The hardware revision of the connected Tallix is 'B'.\n\nThis updater only works "
                                    "with Tallix hardware revision 'C'.");
    EXPECT_EQ(Sent("boot KRAB\\r"), 0);
}

TEST_F(UpdateRunSteps, TheVersionWindowRefusesOrAsksByMode)
{
    UpdateRun run(op_, state_, protocol_, host_, log_.get());
    InstrumentInfo info{};
    FillInstrumentInfo(TALLIX, 150, &info);
    EXPECT_TRUE(run.CheckVersionWindow(info));  // the reader has no window
    info.versionWindow = 1;
    info.minVersion = 160;
    info.maxVersion = 199;
    EXPECT_FALSE(run.CheckVersionWindow(info));
    ASSERT_EQ(Titles(), std::vector<std::string>{"Wrong Firmware Version"});
    EXPECT_EQ(op_.boxes[0].message, std::string("The ") + kCaption + " doesn't support this Tallix\nrunning version "
                                        "1.50.\n\nThis updater only works with firmware version 1.60 (or newer).");
    info.version = 205;
    state_.firmwareFileMode = true;
    op_.answers = {true, false};
    EXPECT_TRUE(run.CheckVersionWindow(info));
    EXPECT_EQ(op_.boxes[1].kind, -1);
    EXPECT_EQ(op_.boxes[1].message, std::string("The ") + kCaption + " doesn't support this Tallix\nrunning version "
                                        "2.05.\n\nThis updater only works with firmware version 1.99 (or older).\n\nClick "
                                        "OK to force the update anyway.\nClick CANCEL to quit the updater.");
    EXPECT_FALSE(run.CheckVersionWindow(info));
    info.version = 170;
    EXPECT_TRUE(run.CheckVersionWindow(info));
    EXPECT_EQ(op_.boxes.size(), 3u);
}

struct BatteryCase {
    int percent;  // -1: the check fails
    int rc;
};

class UpdateRunBattery : public UpdateRunSteps, public ::testing::WithParamInterface<BatteryCase> {};

TEST_P(UpdateRunBattery, OnlyAReadBatteryBelowTenPercentStopsTheRun)
{
    if (GetParam().percent < 0)
        sim_.Config().faults.unanswered.insert("get -batt");
    else
        sim_.Config().batteryPercent = GetParam().percent;
    EXPECT_EQ(Perform(), GetParam().rc);
    if (GetParam().rc == -130) {
        ASSERT_EQ(Titles(), std::vector<std::string>{"Batteries Too Low"});
        EXPECT_EQ(op_.boxes[0].message,
                  "The battery power is too low!\n\nPlease replace the batteries before running this updater.");
        EXPECT_EQ(Sent("boot KRAB\\r"), 0);
        EXPECT_FALSE(SettingsFileThere());
    } else {
        EXPECT_TRUE(op_.boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Percent, UpdateRunBattery,
                         ::testing::Values(BatteryCase{9, -130}, BatteryCase{10, 1}, BatteryCase{-1, 1}));

// --- The loader ---

struct LoaderStartCase {
    SimLoaderConfig::Boot boot;
    int rc;
    std::string text;
};

class UpdateRunLoaderStart : public UpdateRunSteps, public ::testing::WithParamInterface<LoaderStartCase> {};

TEST_P(UpdateRunLoaderStart, ALoaderThatDoesNotComeIsTold)
{
    sim_.Config().loader.boot = GetParam().boot;
    const std::string before = Dump();
    EXPECT_EQ(Perform(), GetParam().rc);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Firmware Loader Error"});
    EXPECT_EQ(op_.boxes[0].message, GetParam().text);
    // Nothing was erased; the settings file stays for the next run.
    EXPECT_EQ(Dump(), before);
    EXPECT_TRUE(SettingsFileThere());
}

INSTANTIATE_TEST_SUITE_P(
    Boot, UpdateRunLoaderStart,
    ::testing::Values(LoaderStartCase{SimLoaderConfig::Boot::Missing, -112,
                                      "This Tallix does not have a working firmware loader.\n\nPlease contact Corvane for help."},
                      LoaderStartCase{SimLoaderConfig::Boot::Error, -110,
                                      std::string("The ") + kCaption +
                                          " is unable to connect to the firmware loader in your Tallix.\n\nPlease try again."}));

struct PulledCableCase {
    unsigned afterFrame;
    const char* title;
};

class UpdateRunPulledCable : public UpdateRunSteps, public ::testing::WithParamInterface<PulledCableCase> {};

TEST_P(UpdateRunPulledCable, ALoaderFailureIsToldUnderItsStepsTitle)
{
    sim_.Config().loader.pullCableAfter = GetParam().afterFrame;
    const int rc = Perform();
    EXPECT_LT(rc, 0);
    ASSERT_EQ(Titles(), std::vector<std::string>{GetParam().title});
    EXPECT_EQ(op_.boxes[0].message, LoaderFailure(rc));
    EXPECT_TRUE(SettingsFileThere());
    EXPECT_EQ(stage_, RunStage::Loader);
}

// Frames: 1 the loader's version, 2 to 4 the INFO segments, 5 to 241 the
// flash, then the image, and the vectors last (642).
INSTANTIATE_TEST_SUITE_P(Frames, UpdateRunPulledCable,
                         ::testing::Values(PulledCableCase{2, "INFO Memory Erase Error"},
                                           PulledCableCase{10, "Firmware Erase Error"},
                                           PulledCableCase{300, "Firmware Upload Error"},
                                           PulledCableCase{641, "Firmware Upload Error"}));

// --- After the restart ---

TEST_F(UpdateRunSteps, AReconnectionThatFailsThreeTimesWaitsLongerEachTime)
{
    SilenceAfterRestart();
    const int rc = Perform();
    EXPECT_EQ(rc, -20);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Connection Error"});
    EXPECT_EQ(op_.boxes[0].message, LoaderFailure(-20));
    // The restart wait, then 0, 1500 and 3000 ms after the three attempts.
    std::vector<unsigned> long_waits;
    bool after = false;
    for (unsigned ms : pump_.waits) {
        if (ms == 2000) after = true;
        if (after && ms >= 1000) long_waits.push_back(ms);
    }
    EXPECT_EQ(long_waits, (std::vector<unsigned>{2000, 1500, 3000}));
    EXPECT_EQ(Sent("post\\r"), 0);
    EXPECT_TRUE(SettingsFileThere());
    EXPECT_EQ(stage_, RunStage::NewFirmware);
}

TEST_F(UpdateRunSteps, ALoginThatFailsAfterTheRestartIsToldAndTheRunGoesOn)
{
    // The instrument comes back from the restart as one that takes
    // commands only after the login, and its login goes unanswered.
    state_.dontEraseData = true;
    op_.onStatus = [this](const std::string& text) {
        if (text == "Restarting the Tallix, please wait...") restarting_ = true;
    };
    pump_.onWait = [this](unsigned ms) {
        if (!restarting_ || ms != 2000) return;
        sim_.Service();
        sim_.Config().kind = HY4;
        sim_.Config().versionText = "HY4 2.05";
        sim_.Config().faults.unanswered.insert("login");
    };
    Perform();
    const std::vector<std::string> titles = Titles();
    ASSERT_TRUE(Contains(titles, "Login Error"));
    const auto login = std::find(titles.begin(), titles.end(), "Login Error") - titles.begin();
    EXPECT_EQ(op_.boxes[static_cast<std::size_t>(login)].message,
              std::string("This ") + kCaption +
                  " failed to log into your Tallix.\nPlease check the settings on your instrument or contact Corvane for "
                  "help.");
    EXPECT_GE(Sent("post\\r"), 1) << "the firmware check followed the failed login";
}

TEST_F(UpdateRunSteps, CorruptNewFirmwareIsToldAndTheSettingsFileKept)
{
    op_.onStatus = [this](const std::string& text) {
        if (text == "Checking new firmware...") sim_.Config().faults.codeCorrupt = true;
    };
    EXPECT_EQ(Perform(), -1);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Firmware Error"});
    EXPECT_EQ(op_.boxes[0].message, "The new firmware for your Tallix is corrupt!\n\nPlease try again or contact Corvane.");
    EXPECT_EQ(Sent("set -sn TX-555\\r"), 0);
    EXPECT_TRUE(SettingsFileThere());
}

struct EraseCase {
    bool dataFlashFail;
    int rc;
    std::string text;
};

class UpdateRunErase : public UpdateRunSteps, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(UpdateRunErase, AFailedDataEraseIsTold)
{
    if (GetParam().dataFlashFail)
        sim_.Config().faults.dataFlashFail = true;
    else
        sim_.Config().faults.refused.insert("yes");
    EXPECT_EQ(Perform(), GetParam().rc);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Data Erase Error"});
    EXPECT_EQ(op_.boxes[0].message, GetParam().text);
    EXPECT_TRUE(SettingsFileThere());
}

INSTANTIATE_TEST_SUITE_P(
    Results, UpdateRunErase,
    ::testing::Values(EraseCase{true, -65,
                                std::string("The ") + kCaption +
                                    " was unable to erase the data in your Tallixbecause the data storage chip is "
                                    "reporting errors.\n\nPlease contact Corvane for help."},
                      EraseCase{false, -34,
                                std::string("The ") + kCaption +
                                    " was unable to erase the data in your Tallix.\nPlease try again.\n[Error: -34]"}));

TEST_F(UpdateRunSteps, DontEraseDataSkipsTheErase)
{
    state_.factoryMode = true;
    state_.dontEraseData = true;
    EXPECT_EQ(Perform(), 1);
    EXPECT_EQ(Sent("yes\\r"), 0);
    EXPECT_EQ(DataErases(), 0);
    EXPECT_FALSE(Contains(op_.statusTexts, "Erasing old data..."));
    EXPECT_EQ(op_.positions.back(), 100);
}

// --- The settings across the update ---

TEST_F(UpdateRunSteps, ARunLeftInTheLoaderIsFinishedWithTheSavedSettings)
{
    const std::string before = Dump();
    sim_.Config().loader.pullCableAfter = 300;
    ASSERT_LT(Perform(), 0);
    ASSERT_TRUE(SettingsFileThere());
    sim_.Config().loader.pullCableAfter = 0;

    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    simTrace_.clear();
    EXPECT_EQ(Perform(), 1);
    // No kind, version, revision, battery or save step: nothing could be asked.
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_EQ(Sent("get -hver\\r"), 0);
    EXPECT_EQ(Sent("get -batt\\r"), 0);
    // Only the read-back after the restore asks the serial number.
    EXPECT_EQ(Sent("get -sn\\r"), 1);
    EXPECT_FALSE(Contains(op_.statusTexts, "Checking battery power..."));
    EXPECT_EQ(std::vector<int>(op_.positions.begin(), op_.positions.begin() + 4), (std::vector<int>{0, 2, 6, 8}));
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
    EXPECT_FALSE(SettingsFileThere());
}

// A loader left waiting for a connection hears only its own baud: the boot
// command at 9600 reaches nobody, and the run connects to it where it
// listens instead of declaring it missing.
TEST_F(UpdateRunSteps, ALoaderLeftWaitingAndDeafAtTheFirmwaresBaudIsConnectedAndFinished)
{
    const std::string before = Dump();
    sim_.Config().loader.pullCableAfter = 300;
    ASSERT_LT(Perform(), 0);
    ASSERT_TRUE(SettingsFileThere());
    sim_.Config().loader.pullCableAfter = 0;
    // The loader restarts waiting, as after a power cycle of the instrument.
    sim_.Config().start = SimStart::LoaderWaiting;
    sim_.Config().loader.deafAtBaud = 9600;
    sim_.SetProgram(SimProgram::Loader);

    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(SettingsFileThere());
}

// The firmware goes in, but there were no settings to bring back: that is
// no success.
TEST_F(UpdateRunSteps, ARunLeftInTheLoaderWithoutASettingsFileEndsWithTheSettingsNotBack)
{
    sim_.Config().start = SimStart::LoaderWaiting;
    sim_.SetProgram(SimProgram::Loader);
    EXPECT_EQ(Perform(), kRunSettingsNotBack);
    EXPECT_TRUE(notRestored_);
    for (const std::string& text : op_.statusTexts) EXPECT_EQ(text.find("Successfully"), std::string::npos) << text;
    ASSERT_EQ(Titles(), (std::vector<std::string>{"Settings Error", "Settings Error"}));
    EXPECT_EQ(op_.boxes[0].message, std::string("The ") + kCaption +
                                        " couldn't find the settings file for your Tallix.\n\nPlease try again or contact "
                                        "Corvane for help.");
    EXPECT_EQ(op_.boxes[1].message, std::string("The ") + kCaption +
                                        " failed to restore the settings for your Tallix.\n\nPlease try again.\n\n[Error "
                                        "-102]");
    EXPECT_EQ(op_.positions.back(), 100);
    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
}

TEST_F(UpdateRunSteps, AReplacementSerialNumberIsWrittenWithTheSettings)
{
    state_.factoryMode = true;
    state_.replaceSerialNumber = true;
    state_.newSerialNumber = "TX-900";
    EXPECT_EQ(Perform(), 1);
    EXPECT_EQ(Sent("set -sn TX-900\\r"), 1);
    EXPECT_NE(Dump().find("sn=TX-900\n"), std::string::npos);
    EXPECT_NE(Dump().find("cal3=XX1 1.0 2.0\n"), std::string::npos);
    // For one run only.
    EXPECT_FALSE(state_.replaceSerialNumber);
    EXPECT_EQ(state_.newSerialNumber, "");
}

// The serial-number field of the window goes into "set -sn": a carriage
// return typed into it would make the instrument run a second command. It
// is refused before anything is sent.
TEST_F(UpdateRunSteps, AReplacementSerialNumberWithAControlCharacterIsRefusedBeforeAnythingIsSent)
{
    state_.factoryMode = true;
    state_.replaceSerialNumber = true;
    state_.newSerialNumber = "X\rset -cal 9 Z";
    const std::string before = Dump();
    EXPECT_EQ(Perform(), kResultBadArgument);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Serial Number Error"});
    EXPECT_EQ(op_.boxes[0].message,
              "The new serial number holds a carriage return (character 2): a value may not hold control "
              "characters, which would end the command sent to the instrument early.\n\nPlease type the serial "
              "number again.");
    EXPECT_TRUE(CommandsSent().empty());
    EXPECT_EQ(Dump(), before);
}

// A settings file that cannot be written is a file error, told as one with
// the path and the system's reason, not as the instrument's fault. In /sys
// even root may not create a file (EACCES, whose number is also "a kind
// without a settings file").
TEST_F(UpdateRunSteps, ASettingsFileThatCannotBeWrittenIsToldAsAFileError)
{
    state_.appDataFolder = "/sys/fs";
    const std::string before = Dump();
    EXPECT_EQ(Perform(), -EACCES);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings File Error"});
    EXPECT_EQ(op_.boxes[0].message,
              "This Tallix Firmware Updater could not save the settings of your Tallix: the settings file "
              "/sys/fs/Tallix.settings.txt could not be written: permission denied.\nNothing was changed on the "
              "Tallix. Please make room on the disk or check the folder's permissions, then try again.");
    EXPECT_EQ(op_.boxes[0].message.find("retrieve"), std::string::npos);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(sim_.VersionText(), "TX 1.70");
    EXPECT_TRUE(log_.Has("WriteInfoFile got error 13 trying to open settings file /sys/fs/Tallix.settings.txt "
                         "(Permission denied)"));
}

// The settings file is a regular file or nothing: a FIFO at its path stops
// the run before anything is changed, told as the file's fault.
TEST_F(UpdateRunSteps, AFifoAtTheSettingsPathStopsTheRunBeforeAnythingIsChanged)
{
    ASSERT_EQ(::mkfifo(SettingsPath().c_str(), 0600), 0);
    const std::string before = Dump();
    EXPECT_EQ(Perform(), kResultBadArgument);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings File Error"});
    EXPECT_NE(op_.boxes[0].message.find("the settings file " + SettingsPath() +
                                        " is not a regular file (a FIFO, a device or a directory is there)"),
              std::string::npos)
        << op_.boxes[0].message;
    EXPECT_TRUE(std::filesystem::is_fifo(SettingsPath()));
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(sim_.VersionText(), "TX 1.70");
}

TEST_F(UpdateRunSteps, AnEmptyReplacementFieldKeepsTheSerialNumber)
{
    state_.factoryMode = true;
    state_.replaceSerialNumber = true;
    state_.newSerialNumber = "";
    const std::string before = Dump();
    EXPECT_EQ(Perform(), 1);
    EXPECT_EQ(Dump(), before);
}

TEST_F(UpdateRunSteps, ARestoreThatFailsKeepsTheSettingsFileForTheNextRun)
{
    // Without the data erase nothing after the restore fails: the run ends
    // well, and the next one must still find the settings.
    state_.factoryMode = true;
    state_.dontEraseData = true;
    const std::string before = Dump();
    op_.onStatus = [this](const std::string& text) {
        if (text == "Restoring settings...") sim_.Config().faults.unanswered.insert("set");
    };
    EXPECT_EQ(Perform(), kRunSettingsNotBack);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings Error"});
    EXPECT_EQ(op_.boxes[0].message, std::string("The ") + kCaption +
                                        " failed to restore the settings for your Tallix.\n\nPlease try again.\n\n"
                                        "[Error -21]");
    EXPECT_TRUE(SettingsFileThere());
    EXPECT_TRUE(log_.Has("keeps the settings file"));
    EXPECT_EQ(Dump().find("sn=TX-555"), std::string::npos);

    // Trying again brings them back, and then the file goes.
    sim_.Config().faults.unanswered.clear();
    state_.factoryMode = false;
    state_.dontEraseData = false;
    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    op_.answers = {true};
    EXPECT_EQ(Perform(), 1);
    EXPECT_EQ(Titles(), std::vector<std::string>{kLeftSettingsTitle});
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(SettingsFileThere());
}

// Some settings refused: they are not back, so the run is no success and
// the file stays with its journal for the next run.
TEST_F(UpdateRunSteps, ARestoreWithSomeSettingsMissingKeepsTheFileAndIsNoSuccess)
{
    op_.onStatus = [this](const std::string& text) {
        if (text == "Restoring settings...") sim_.Config().faults.refused.insert("set");
    };
    EXPECT_EQ(Perform(), kRunSettingsNotBack);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings Error"});
    EXPECT_NE(op_.boxes[0].message.find("failed to restore some of the settings"), std::string::npos)
        << op_.boxes[0].message;
    EXPECT_TRUE(SettingsFileThere());
    EXPECT_TRUE(std::filesystem::exists(SettingsPath() + ".state"));
}

// --- A settings file left by an unfinished run ---

class UpdateRunLeftFile : public UpdateRunSteps {
protected:
    // A run that fails once the new firmware runs: the instrument keeps
    // factory settings and no serial number; the settings file stays.
    void FailAfterTheNewFirmware()
    {
        before_ = Dump();
        op_.onStatus = [this](const std::string& text) {
            if (text == "Checking new firmware...") sim_.Config().faults.codeCorrupt = true;
        };
        ASSERT_EQ(Perform(), -1);
        ASSERT_TRUE(SettingsFileThere());
        ASSERT_EQ(Dump().find("sn=TX-555"), std::string::npos);
        sim_.Config().faults.codeCorrupt = false;
        op_ = RecordingOperator();
        op_.sharedCounters = &state_.progress;
        simTrace_.clear();
    }

    void WriteLeftFile(const std::string& type, const std::string& sn)
    {
        std::ofstream(SettingsPath(), std::ios::binary)
            << kSettingsFileHeader << "type=\"" << type << "\"\r\nname=\"OTHER\"\r\nsn=\"" << sn
            << "\"\r\ncontr=\"3\"\r\n";
    }

    std::string before_;
    std::string leftAtLoader_;
};

TEST_F(UpdateRunLeftFile, AnInstrumentWithoutSerialNumberGetsTheLeftSettingsBackWhenTheOperatorSaysSo)
{
    FailAfterTheNewFirmware();
    op_.answers = {true};
    EXPECT_EQ(Perform(), 1);
    ASSERT_EQ(Titles(), std::vector<std::string>{kLeftSettingsTitle});
    EXPECT_EQ(op_.boxes[0].kind, -1);
    EXPECT_NE(op_.boxes[0].message.find("with serial number \"TX-555\", saved on "), std::string::npos)
        << op_.boxes[0].message;
    EXPECT_EQ(Dump(), before_);
    EXPECT_FALSE(SettingsFileThere());
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".new"));
}

// The question's Cancel never saves over the only copy: the run ends, the
// file and its journal stay as they were, and nothing is sent to the loader.
TEST_F(UpdateRunLeftFile, CancelEndsTheRunAndKeepsTheOnlyCopy)
{
    FailAfterTheNewFirmware();
    const std::string left = ReadFile(SettingsPath());
    ASSERT_TRUE(std::filesystem::exists(SettingsPath() + ".state"));
    // Neither restored nor set aside.
    op_.answers = {false, false};
    EXPECT_EQ(Perform(), kRunUnfinishedCancelled);
    ASSERT_EQ(Titles(), (std::vector<std::string>{kLeftSettingsTitle, kLeftSettingsTitle, kLeftSettingsTitle}));
    EXPECT_EQ(op_.boxes[0].message.find("save its present settings"), std::string::npos) << op_.boxes[0].message;
    EXPECT_NE(op_.boxes[2].message.find("run the update again"), std::string::npos) << op_.boxes[2].message;
    EXPECT_EQ(ReadFile(SettingsPath()), left);
    EXPECT_TRUE(std::filesystem::exists(SettingsPath() + ".state"));
    EXPECT_EQ(Sent("boot KRAB\\r"), 0);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".new"));
}

// A run that failed before anything was erased leaves its file with a
// journal that says the erase never began: the operator may change the
// instrument after it, and the next run, finding it in its firmware with
// the same serial number, saves afresh rather than writing the old
// settings back.
TEST_F(UpdateRunLeftFile, AFileLeftBeforeAnyEraseIsSavedOverAndTheNewSettingsKept)
{
    sim_.Config().loader.boot = SimLoaderConfig::Boot::Error;
    ASSERT_EQ(Perform(), -110);
    ASSERT_TRUE(SettingsFileThere());
    EXPECT_NE(ReadFile(SettingsPath() + ".state").find("erase=\"not yet\""), std::string::npos);
    sim_.Config().loader.boot = SimLoaderConfig::Boot::Starts;
    // Recalibrated between the two runs.
    SimSettings(sim_).values["cal3"] = "XX1 1.5 2.5";
    SimSettings(sim_).values["i"] = "LAB4";
    const std::string recalibrated = Dump();
    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;

    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_EQ(Dump(), recalibrated);
    EXPECT_FALSE(log_.Has("found the settings of an unfinished update"));
    EXPECT_FALSE(SettingsFileThere());
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".state"));
}

// The journal is written before the first erase frame and names the
// instrument; the same instrument (same serial number) is restored from the
// file without a question, and told so.
TEST_F(UpdateRunLeftFile, AJournalledFileOfThisInstrumentIsRestoredAndTold)
{
    const std::string before = Dump();
    sim_.Config().loader.pullCableAfter = 300;
    bool journalBeforeErase = false;
    op_.onStatus = [this, &journalBeforeErase](const std::string& text) {
        if (text == "Erasing firmware memory...")
            journalBeforeErase = std::filesystem::exists(SettingsPath() + ".state") && Sent("X...") == 0;
    };
    ASSERT_LT(Perform(), 0);
    EXPECT_TRUE(journalBeforeErase);
    const std::string journal = ReadFile(SettingsPath() + ".state");
    EXPECT_NE(journal.find("type=\"TX\""), std::string::npos) << journal;
    EXPECT_NE(journal.find("sn=\"TX-555\""), std::string::npos) << journal;
    sim_.Config().loader.pullCableAfter = 0;
    // The loader gave up; the instrument restarted in what firmware it had.
    sim_.SetProgram(SimProgram::Firmware);
    SimSettings(sim_).values["sn"] = "TX-555";
    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;

    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty());
    bool told = false;
    for (const std::string& text : op_.statusTexts)
        told = told || text.rfind("Restoring the settings saved on ", 0) == 0;
    EXPECT_TRUE(told);
    EXPECT_TRUE(log_.Has("found the settings of an unfinished update of this Tallix (\"TX-555\"), saved on "));
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(SettingsFileThere());
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".state"));
}

// Another instrument connected while a journalled file waits: nothing is
// changed unless the operator sets the waiting settings aside, which moves
// the file and its journal into the archive.
TEST_F(UpdateRunLeftFile, AnotherInstrumentIsLeftAloneUnlessTheWaitingSettingsAreSetAside)
{
    WriteLeftFile("TX", "TX-777");
    ASSERT_EQ(WriteSettingsJournal(SettingsPath(), SettingsJournal{"TX", "TX-777", "", "", ""}), 1);
    const std::string left = ReadFile(SettingsPath());
    const std::string before = Dump();
    // Not its own settings, and not set aside.
    op_.answers = {false, false};
    EXPECT_EQ(Perform(), kRunOtherUnfinished);
    ASSERT_EQ(Titles(), (std::vector<std::string>{kLeftSettingsTitle, kLeftSettingsTitle}));
    EXPECT_NE(op_.boxes[0].message.find("reports another serial number (\"TX-555\")"), std::string::npos)
        << op_.boxes[0].message;
    EXPECT_NE(op_.boxes[1].message.find("\"TX-777\""), std::string::npos) << op_.boxes[1].message;
    EXPECT_NE(op_.boxes[1].message.find("(\"TX-555\")"), std::string::npos) << op_.boxes[1].message;
    EXPECT_EQ(ReadFile(SettingsPath()), left);
    EXPECT_EQ(Sent("boot KRAB\\r"), 0);
    EXPECT_EQ(Dump(), before);

    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    op_.answers = {false, true};
    EXPECT_EQ(Perform(), 1);
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(SettingsFileThere());
    bool archived = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "archive"))
        if (entry.path().filename().string().rfind("TX-TX-777-", 0) == 0 &&
            entry.path().extension() == ".state")
            archived = ReadFile(entry.path().string()).find("sn=\"TX-777\"") != std::string::npos;
    EXPECT_TRUE(archived);
}

// The restore is read back: a setting the instrument took but did not keep
// keeps the file and its journal and is named; the next run restores again,
// and when the same setting differs again the run ends well with a warning
// and the file goes to the archive, so that an instrument's quirk never
// makes a loop.
TEST_F(UpdateRunLeftFile, ASettingThatDoesNotComeBackKeepsTheFileOnceThenWarns)
{
    sim_.Config().faults.forgotten = {{"contr", -1}};
    SimSettings(sim_);  // factory values first, then the reader's own
    const std::string before = Dump();
    EXPECT_EQ(Perform(), kRunSettingsNotBack);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings Error"});
    EXPECT_NE(op_.boxes[0].message.find("did not read back as written: contr."), std::string::npos)
        << op_.boxes[0].message;
    EXPECT_EQ(notBack_, std::vector<std::string>{"contr"});
    EXPECT_TRUE(SettingsFileThere());
    EXPECT_NE(ReadFile(SettingsPath() + ".state").find("differed=\"contr\""), std::string::npos);
    EXPECT_TRUE(log_.Has("OPVerifyRestore found 1 of "));

    // The fault is gone: the next run restores the file and all comes back.
    sim_.Config().faults.forgotten.clear();
    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    op_.answers = {true};
    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty()) << op_.boxes[0].message;
    EXPECT_TRUE(notBack_.empty());
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(SettingsFileThere());
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".state"));
}

TEST_F(UpdateRunLeftFile, TheSameSettingDifferingAgainEndsWithAWarningAndNoLoop)
{
    sim_.Config().faults.forgotten = {{"contr", -1}};
    EXPECT_EQ(Perform(), kRunSettingsNotBack);
    ASSERT_TRUE(SettingsFileThere());
    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    op_.answers = {true};
    // The file goes to the archive so that there is no loop, but the
    // instrument still differs: no success.
    EXPECT_EQ(Perform(), kRunSettingsNotBack);
    EXPECT_EQ(notBack_, std::vector<std::string>{"contr"});
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings Warning"});
    EXPECT_NE(op_.boxes[0].message.find("read back differently again: contr."), std::string::npos)
        << op_.boxes[0].message;
    EXPECT_FALSE(SettingsFileThere());
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".state"));
}

struct OtherFileCase {
    const char* type;
    const char* sn;
};

class UpdateRunOtherFile : public UpdateRunLeftFile, public ::testing::WithParamInterface<OtherFileCase> {};

TEST_P(UpdateRunOtherFile, AnotherInstrumentsFileIsSavedOver)
{
    WriteLeftFile(GetParam().type, GetParam().sn);
    const std::string before = Dump();
    op_.onStatus = [this](const std::string& text) {
        if (text == "Starting the firmware loader...") leftAtLoader_ = ReadFile(SettingsPath());
    };
    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_NE(leftAtLoader_.find("sn=\"TX-555\"\r\n"), std::string::npos) << leftAtLoader_;
    EXPECT_EQ(Dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateRunOtherFile,
                         ::testing::Values(OtherFileCase{"TX", "TX-999"}, OtherFileCase{"HY", "TX-555"}));

// --- The operator's stop ---

TEST_F(UpdateRunSteps, AStopDuringTheTransferEndsTheRunWithoutABoxAndKeepsTheFile)
{
    op_.onStatus = [this](const std::string& text) {
        if (text == "Uploading new firmware code...") stop_.Request();
    };
    EXPECT_EQ(Perform(), kRunStopped);
    EXPECT_TRUE(stopped_);
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_EQ(stage_, RunStage::Loader);
    EXPECT_EQ(Sent("V"), 0);
    EXPECT_TRUE(SettingsFileThere());
}

// Another program takes the port in the gap between the two protocols and
// keeps it: after the loader host's wait the operator is told the port is in
// use, not that the loader failed; nothing was erased.
TEST_F(UpdateRunSteps, APortTakenBetweenTheProtocolsIsToldAsInUse)
{
    op_.onStatus = [this](const std::string& text) {
        if (text == "Starting the firmware loader...") HoldPort();
    };
    EXPECT_EQ(Perform(), kSerialPortBusy);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Connection Error"});
    EXPECT_EQ(op_.boxes[0].message.rfind("Comm Port \"", 0), 0u) << op_.boxes[0].message;
    EXPECT_NE(op_.boxes[0].message.find("is already in use by another application."), std::string::npos);
    EXPECT_EQ(Sent("X..."), 0);
}

// A stop asked for as each status line shows: the run ends with kRunStopped
// (not the code of a declined update), at the stage the instrument is in,
// and says where it left the instrument.
struct StopCase {
    const char* status;
    RunStage stage;
    const char* explanation;
};

class UpdateRunStopAt : public UpdateRunSteps, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UpdateRunStopAt, EndsAtTheStageItReachedAndSaysWhere)
{
    const StopCase& c = GetParam();
    op_.onStatus = [this, &c](const std::string& text) {
        if (text == c.status) stop_.Request();
    };
    EXPECT_EQ(Perform(), kRunStopped);
    EXPECT_NE(kRunStopped, kRunDeclinedOlder);
    EXPECT_TRUE(stopped_);
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_EQ(stage_, c.stage);
    EXPECT_EQ(StopPointText(), c.explanation);
    EXPECT_TRUE(SettingsFileThere());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, UpdateRunStopAt,
    ::testing::Values(
        StopCase{"Starting the firmware loader...", RunStage::Firmware,
                 "stopped before the loader was started: the instrument still runs its firmware"},
        StopCase{"Erasing firmware memory...", RunStage::Loader,
                 "stopped in the loader: the instrument waits in its loader without working firmware; run the update "
                 "again"},
        StopCase{"Restarting the Tallix, please wait...", RunStage::Loader,
                 "stopped in the loader: the instrument waits in its loader without working firmware; run the update "
                 "again"},
        StopCase{"Restoring settings...", RunStage::NewFirmware,
                 "stopped after the new firmware started: its settings are not restored yet; run the update again to "
                 "restore them from the settings file"},
        // Asked for while the settings went back: they are back, and the
        // stop comes before the clock.
        StopCase{"Erasing old data...", RunStage::Restored,
                 "stopped after the settings were restored: the new firmware runs with its settings; the clock was not "
                 "set and the old data not erased"}));

// The journal cannot say the erase begins (here a folder took its place
// once the loader started): nothing is erased, and the box says where the
// instrument waits and how to get it back.
TEST_F(UpdateRunSteps, AJournalThatCannotBeWrittenBeforeTheEraseStopsInTheLoaderAndSaysSo)
{
    sim_.trace = [this](const std::string& line) {
        simTrace_.push_back(line);
        if (line.find("boot KRAB") != std::string::npos) {
            std::filesystem::remove(SettingsPath() + ".state");
            std::filesystem::create_directories(SettingsPath() + ".state/x");
        }
    };
    EXPECT_LT(Perform(), 0);
    ASSERT_EQ(Titles(), std::vector<std::string>{"Settings Error"});
    EXPECT_NE(op_.boxes[0].message.find("Nothing was erased: your Tallix waits in its bootstrap loader with its "
                                        "firmware and settings as they were."),
              std::string::npos)
        << op_.boxes[0].message;
    EXPECT_NE(op_.boxes[0].message.find("switching the Tallix off and on again"), std::string::npos);
    EXPECT_EQ(Sent("X..."), 0);
    EXPECT_EQ(stage_, RunStage::LoaderUntouched);
}

// A stop asked for once the loader runs, before its first erase frame: the
// instrument's flash is as it was, and the run says so.
TEST_F(UpdateRunSteps, AStopBeforeTheFirstEraseFrameSaysNothingWasErased)
{
    const std::string before = Dump();
    sim_.trace = [this](const std::string& line) {
        simTrace_.push_back(line);
        if (line.find("boot KRAB") != std::string::npos) stop_.Request();
    };
    EXPECT_EQ(Perform(), kRunStopped);
    EXPECT_EQ(stage_, RunStage::LoaderUntouched);
    EXPECT_EQ(StopPointText(), "stopped in the loader before anything was erased: the instrument waits in its loader "
                               "with its firmware and settings as they were; run the update again");
    EXPECT_EQ(Sent("X..."), 0);
    // The journal was written before the loader was started.
    EXPECT_NE(ReadFile(SettingsPath() + ".state").find("erase=\"not yet\""), std::string::npos);
}

TEST(UpdateRunResults, EachCodeHasANumberOfItsOwn)
{
    for (std::size_t i = 0; i < std::size(kUpdateRunResults); ++i)
        for (std::size_t j = i + 1; j < std::size(kUpdateRunResults); ++j)
            EXPECT_NE(kUpdateRunResults[i], kUpdateRunResults[j]) << i << " and " << j;
}

// --- A settings file of the port's own (orvabsl update with several ports) ---

TEST_F(UpdateRunSteps, APortsOwnSettingsFileCarriesARunLeftInTheLoader)
{
    const std::string before = Dump();
    const std::string ownFile = SettingsFilePathFor(state_.appDataFolder, "Tallix.ttyS0");
    state_.settingsFileTag = "ttyS0";
    sim_.Config().loader.pullCableAfter = 300;
    ASSERT_LT(Perform(), 0);
    EXPECT_EQ(foundVersion_, 170u);
    // The file of this port holds the settings; the window's file is not made.
    EXPECT_EQ(state_.settingsFilePath, ownFile);
    EXPECT_NE(ReadFile(ownFile).find("sn=\"TX-555\"\r\n"), std::string::npos);
    EXPECT_FALSE(SettingsFileThere());
    sim_.Config().loader.pullCableAfter = 0;

    op_ = RecordingOperator();
    op_.sharedCounters = &state_.progress;
    EXPECT_EQ(Perform(), 1);
    EXPECT_TRUE(op_.boxes.empty());
    // Found in its loader: the version it ran is not known.
    EXPECT_EQ(foundVersion_, 0u);
    EXPECT_EQ(info_.version, 173u);
    EXPECT_EQ(Dump(), before);
    EXPECT_FALSE(std::filesystem::exists(ownFile));
}
