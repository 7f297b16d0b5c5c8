// The fault matrix of orvabsl update against orvasim on a real
// pseudo-terminal: a reader with older firmware and settings of its own
// loses its cable at each step of an update (the port the updater holds goes
// dead and stays so until it is closed and opened again), or is silent,
// echoes the line or has a flat battery. In every case the run ends with the
// box and the result that step calls for, the settings file is there while
// the saved settings are not yet back in the instrument, and the next update
// on the same port (cable back, instrument mended) finishes with every
// setting of the reader as it was before.
//
// One case per gtest case, so that ctest spreads them over the cores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "e2e/ReaderUpdateBench.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kReader = {"--version", "170",     "--set", "sn=TX-555", "--set",
                                          "contr=7",   "--set",   "i=LAB3", "--set",    "cal3=XY30 1.0 0.0",
                                          "--set",     "adc15=1 2 3 4 5 6"};

const std::string kCaption = "Tallix Firmware Updater";
const std::string kLoaderFailure = "The " + kCaption + " encountered an error working with your Tallix.\n\nPlease "
                                   "try again.\n\n[Error ";

// The built-in image goes to the loader in 396 "W" frames and the flash
// erase takes 237 "X" frames after the 3 of the INFO memory.
constexpr int kTransferFrames = 396;

std::string WFrame(int percent)
{
    return "W:" + std::to_string(kTransferFrames * percent / 100);
}

// What the run must end with. A result of 0 stands for the failing step's
// own result, passed through: negative, and the number the box shows when
// its text ends in "[Error ".
enum class FileAfter { Absent, Kept };

struct FaultCase {
    const char* name;
    std::vector<std::string> fault;  // orvasim options
    const char* title;               // the last box; null: the run succeeds
    const char* text;                // its text up to its result, if it shows one (PORT: the port)
    int result;
    FileAfter file;
    const char* earlierBox = nullptr;  // a box shown before the last one, with its text start
    const char* earlierText = nullptr;
    // The fault is the instrument's own: the next run is with it mended, a
    // new orvasim started from the settings the first one held.
    bool mended = false;
    const char* options = "";  // for the first orvabsl update
};

const std::string kUnableToConnect = "The " + kCaption +
                                     " is unable to connect to your Tallix\n on Comm Port \"PORT\".\n\nPlease check "
                                     "your serial cable and Comm Port choice.";
const std::string kSaveFailed = "This " + kCaption +
                                " could not retrieve the settings from your Tallix.\nPlease try again or contact "
                                "Corvane for help.";
const std::string kLoaderStart = "The " + kCaption +
                                 " is unable to connect to the firmware loader in your Tallix.\n\nPlease try again.";
const std::string kCorrupt = "The new firmware for your Tallix is corrupt!\n\nPlease try again or contact Corvane.";
const std::string kRestoreFailed = "The " + kCaption + " failed to restore the settings for your Tallix.\n\nPlease "
                                   "try again.\n\n[Error ";
const std::string kEraseFailed = "The " + kCaption + " was unable to erase the data in your Tallix.\nPlease try "
                                 "again.\n[Error: ";
const std::string kBattery = "The battery power is too low!\n\nPlease replace the batteries before running this "
                             "updater.";
const std::string kUnknownDevice = "The " + kCaption +
                                   " is unable to connect to your unknown device\n on Comm Port \"PORT\".\n\nPlease "
                                   "check your serial cable and Comm Port choice.\n\nPlease verify the device "
                                   "connected is a \"Tallix\" and has a version of\nfirmware that supports updates.";

const std::vector<FaultCase>& Cases()
{
    static const std::vector<FaultCase> cases = {
        {"Connection", {"--pull-at", "get -ver"}, "Connection Error", kUnableToConnect.c_str(), -20,
         FileAfter::Absent},
        {"SettingsSave", {"--pull-at", "get -contr"}, "Settings Error", kSaveFailed.c_str(), 0, FileAfter::Absent},
        // A calibration entry's answer lost is no end of the list: the save
        // fails before anything is erased, and the next run carries every
        // entry.
        {"CalibrationEntry", {"--pull-at", "get -cal 1"}, "Settings Error", kSaveFailed.c_str(), 0,
         FileAfter::Absent},
        {"LoaderStart", {"--pull-at", "boot"}, "Firmware Loader Error", kLoaderStart.c_str(), -110, FileAfter::Kept},
        {"InfoErase", {"--pull-at", "X:2"}, "INFO Memory Erase Error", kLoaderFailure.c_str(), 0, FileAfter::Kept},
        {"FlashErase", {"--pull-at", "X:120"}, "Firmware Erase Error", kLoaderFailure.c_str(), 0, FileAfter::Kept},
        {"Transfer10", {"--pull-at", WFrame(10)}, "Firmware Upload Error", kLoaderFailure.c_str(), 0,
         FileAfter::Kept},
        {"Transfer50", {"--pull-at", WFrame(50)}, "Firmware Upload Error", kLoaderFailure.c_str(), 0,
         FileAfter::Kept},
        {"Transfer90", {"--pull-at", WFrame(90)}, "Firmware Upload Error", kLoaderFailure.c_str(), 0,
         FileAfter::Kept},
        // The vectors are written and the reader restarts into the new
        // firmware, but their acknowledgement is lost.
        {"Vectors", {"--pull-at", "V:1"}, "Firmware Upload Error", kLoaderFailure.c_str(), 0, FileAfter::Kept},
        // Out while the reader restarts and for the first reconnection: the
        // second one finds it.
        {"Restart", {"--pull-at", "restart", "--pull-for", "1"}, nullptr, nullptr, 1, FileAfter::Absent},
        // Out for all three reconnections.
        {"Reconnection", {"--pull-at", "get -ver#2", "--pull-for", "2"}, "Connection Error", kLoaderFailure.c_str(),
         0, FileAfter::Kept},
        {"FirmwareCheck", {"--pull-at", "post"}, "Firmware Error", kCorrupt.c_str(), 0, FileAfter::Kept},
        // The serial number is back, the contrast is lost: the restore fails
        // and the run goes on to the data erase, which fails too.
        {"SettingsRestore", {"--pull-at", "set -contr"}, "Data Erase Error", kEraseFailed.c_str(), 0,
         FileAfter::Kept, "Settings Error", kRestoreFailed.c_str()},
        {"DataErase", {"--pull-at", "yes"}, "Data Erase Error", kEraseFailed.c_str(), 0, FileAfter::Kept},
        // Without the data erase the run ends well after the failed restore;
        // the settings file must outlive it for the next try.
        {"SettingsRestoreKeepingData", {"--pull-at", "set -contr"}, nullptr, nullptr, 1, FileAfter::Kept,
         "Settings Error", kRestoreFailed.c_str(), false, "--factory --keep-data"},
        {"SilentInstrument", {"--fault", "silent"}, "Connection Error", kUnableToConnect.c_str(), -20,
         FileAfter::Absent, nullptr, nullptr, true},
        {"EchoingLine", {"--fault", "echo"}, "Connection Error", kUnknownDevice.c_str(), -20, FileAfter::Absent,
         nullptr, nullptr, true},
        {"LowBattery", {"--battery", "9"}, "Batteries Too Low", kBattery.c_str(), -130, FileAfter::Absent, nullptr,
         nullptr, true},
    };
    return cases;
}

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The number that follows prefix in text (the "[Error N" of a box); false
// when there is none.
bool NumberAfter(const std::string& text, const std::string& prefix, int* number)
{
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return false;
    const char* start = text.c_str() + at + prefix.size();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    if (end == start) return false;
    *number = static_cast<int>(value);
    return true;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase>, public ReaderUpdateBench {
protected:
    FaultMatrix() : ReaderUpdateBench("orva-fault-matrix-", kReader) {}
};

TEST_P(FaultMatrix, EndsWithItsBoxAndTheNextUpdateKeepsEverySetting)
{
    const FaultCase& c = GetParam();
    const std::string original = Original();
    ASSERT_NE(original.find("sn=TX-555\n"), std::string::npos) << original;
    ASSERT_NE(original.find("cal3=XY30 1.0 0.0\n"), std::string::npos) << original;

    // The first update, with the fault.
    const std::string firstDump = folder_ / "first.txt";
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(firstDump, c.fault));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    std::string err;
    CommandRun run = Update(c.options, &err);
    if (c.fault[0] == "--pull-at") {
        EXPECT_NE(sim->Stderr().find("the cable is pulled out"), std::string::npos) << "the fault never came";
    }

    if (!c.title) {
        // The firmware is in; settings that did not come back make it no
        // success.
        const bool settingsBack = !c.earlierBox;
        EXPECT_EQ(run.status, settingsBack ? 0 : 3) << run.out << err;
        EXPECT_EQ(LastLine(run.out).rfind(settingsBack ? "Successfully updated firmware in " : "Updated the firmware in ", 0),
                  0u)
            << run.out;
        if (c.earlierBox)
            EXPECT_EQ(err.rfind(std::string(c.earlierBox) + ":\n" + c.earlierText, 0), 0u) << err;
        else
            EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(run.status, 1) << run.out << err;
        // The exit line carries the port and the run's result.
        const std::string last = LastLine(err);
        int result = 0;
        ASSERT_TRUE(NumberAfter(last, ": error ", &result)) << err;
        // ... and what it means, never a bare code.
        const std::string head = "orvabsl: " + Link() + ": error " + std::to_string(result) + ": ";
        EXPECT_EQ(last.rfind(head, 0), 0u) << last;
        EXPECT_GT(last.size(), head.size()) << last;
        if (c.result != 0) {
            EXPECT_EQ(result, c.result) << err;
        } else {
            EXPECT_LT(result, 0);
        }
        // The last box before it: its title and text, with that result where
        // the text shows one.
        const std::string text = Replace(c.text, "PORT", Link());
        std::string box = std::string(c.title) + ":\n" + text;
        // A text that ends in "[Error " shows the result.
        if (!text.empty() && text.back() == ' ') box += std::to_string(result);
        const std::size_t at = err.rfind(std::string(c.title) + ":\n");
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.compare(at, box.size(), box), 0) << "expected\n" << box << "\nin\n" << err;
        if (c.earlierBox) {
            const std::string earlier = std::string(c.earlierBox) + ":\n" + c.earlierText;
            const std::size_t before = err.find(earlier);
            EXPECT_NE(before, std::string::npos) << err;
            EXPECT_LT(before, at) << err;
        }
    }
    if (c.file == FileAfter::Kept) {
        // The saved settings wait there for the next run.
        EXPECT_TRUE(fs::exists(SettingsFile()));
        const std::string saved = ReadFile(SettingsFile());
        EXPECT_NE(saved.find("TX-555"), std::string::npos) << saved;
        EXPECT_NE(saved.find("XY30 1.0 0.0"), std::string::npos) << saved;
    } else {
        EXPECT_FALSE(fs::exists(SettingsFile()));
    }
    EXPECT_FALSE(fs::exists(SettingsFile() + ".new"));

    // The next update on the same port: the cable is back.
    const std::string secondDump = folder_ / "second.txt";
    if (c.mended) {
        ASSERT_EQ(sim->Stop(), 0);
        // Nothing was changed in the reader.
        EXPECT_EQ(ReadFile(firstDump), original);
        sim = std::make_unique<OrvasimProcess>(
            ORVASIM_EXE, SimArgs(secondDump, {"--settings-file", firstDump}));
        ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    }
    // --reinstall: a reader the first run left at the new version is
    // updated all the same, to show that a whole update keeps its settings.
    run = Update("--yes --reinstall", &err);
    // A reader that came out of the first run without its serial number
    // cannot show that the waiting settings are its own: the operator, asked
    // to, names their serial number.
    if (run.status == 1 && err.find("--restore-unfinished-to 'TX-555'") != std::string::npos)
        run = Update("--yes --reinstall --restore-unfinished-to TX-555", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(LastLine(run.out).rfind("Successfully updated firmware in ", 0), 0u) << run.out;
    // A reader that came out of the first run without its serial number is
    // asked about; the settings file's are written back.
    if (!err.empty()) {
        EXPECT_EQ(err.rfind("Unfinished Update:\nThe " + kCaption +
                                " found the settings of a Tallix with serial number \"TX-555\"",
                            0),
                  0u)
            << err;
    }
    EXPECT_FALSE(fs::exists(SettingsFile()));
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(c.mended ? secondDump : firstDump), original);
}

INSTANTIATE_TEST_SUITE_P(Update, FaultMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
