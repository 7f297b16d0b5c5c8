// Every kind through a whole update, against orvasim on a real
// pseudo-terminal: an instrument of the kind at an older version, with a
// value of its own in every setting it keeps (records included), is updated
// in factory mode with a firmware file of its kind (tools/make_kind_firmware)
// and comes back with the new version and every setting as it was. Each
// kind is a test of its own, so that ctest runs them side by side.
//
// Not in the matrix, by design:
//   kind 10, Digital Sensor: an update keeps none of its settings (its
//     identity and calibration live in the sensor, which the update does
//     not touch), and no firmware file name can name it: the file name's
//     first word ends at the first "-", and its code is "QUORIN-TE".
// Refused by the updater (checked below): kind 1, Kelo, and kind 5,
// Quarrow, whose firmware no version can be updated; kind 21, Verdel, whose
// settings are to be kept but which no save selection names: the save
// fails (-13) and the update stops at "Settings Error" before the loader
// starts, so that nothing is erased that could not be written back.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

struct KindCase {
    int kind;
    const char* code;  // the code word of its version answer
    int oldVersion;    // the version the instrument runs
    int newVersion;    // the firmware file's
    bool records;      // keeps equation and user records
    // Settings the update leaves out, each group with its reason below;
    // blank-separated keys of the simulator's dump.
    const char* notCarried = "";
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << "kind " << c.kind;
}

// The loggers with a device ID (Kelox, Telvo, Gorvik) get no "set -sn"
// back: the device ID stands for them, and their restore never writes a
// serial number, not even a replacement one. Their build info is the
// firmware's own: the new firmware brings its own (a Kelox at 2.10 has one).
constexpr const char* kKeloxLeaves = "build sn";
constexpr const char* kTelvoGorvikLeaves = "sn";

// The versions are within every kind's window, and new enough that every
// setting a kind has exists (some came with firmware 2.00 or 2.05).
const KindCase kCarried[] = {
    {2, "KELOB", 210, 220, false},
    {3, "KELOX", 210, 220, false, kKeloxLeaves},
    {4, "PL", 210, 220, false},
    {6, "HLITE", 210, 220, false},
    {7, "CR", 210, 220, false},
    {8, "LX9", 210, 220, false},
    {9, "SX", 210, 220, false},
    {11, "SRBL", 210, 220, false},
    {12, "HQB", 360, 370, false},
    {13, "QCD", 210, 220, false},
    {14, "TX", 170, 174, false},
    // The save sets the sensor type to 0 first, for the settings to read as they are.
    {15, "HY4", 210, 220, true, "sensor"},
    // Its save selects the user records, not the equations.
    {16, "Vapra", 210, 220, true, "eqn00 eqn01"},
    {17, "Psyra", 210, 220, false},
    {18, "TELVO", 210, 220, false, kTelvoGorvikLeaves},
    {19, "GVK", 210, 220, false, kTelvoGorvikLeaves},
    {20, "PRETIA", 210, 220, false},
    {22, "HY4TDL", 210, 220, true},
    {23, "PXW", 210, 220, false},
    {24, "PUMPEX", 210, 220, false},
};

// KEY=VALUE lines as a map.
std::map<std::string, std::string> Settings(const std::string& dump)
{
    std::map<std::string, std::string> settings;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

std::string VersionText(const char* code, int version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s %d.%02d", code, version / 100, version % 100);
    return text;
}

// Another value of the same form: the last digit moved by one, else the
// last letter; an empty setting gets a calibration-like entry.
std::string OtherValue(const std::string& key, const std::string& value)
{
    std::string other = value;
    for (std::size_t i = other.size(); i-- > 0;) {
        const char c = other[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            other[i] = c == '9' ? '8' : static_cast<char>(c + 1);
            return other;
        }
    }
    for (std::size_t i = other.size(); i-- > 0;) {
        const char c = other[i];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            other[i] = (c == 'A' || c == 'a') ? static_cast<char>(c + 1) : static_cast<char>(c - 1);
            return other;
        }
    }
    return "ZQ" + std::to_string(key.size()) + " 1.0" + std::to_string(key.size() % 10) + " -0.5";
}

class KindMatrix : public ::testing::TestWithParam<KindCase> {
protected:
    std::vector<std::string> Sim(const std::string& link, std::vector<std::string> more) const
    {
        const KindCase& c = GetParam();
        std::vector<std::string> args = {"--kind", std::to_string(c.kind), "--version", std::to_string(c.oldVersion),
                                         "--link", link};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The instrument's settings with nothing preset: its factory values.
    std::string Dump(const std::vector<std::string>& more)
    {
        const std::string dump = folder_ / "dump.txt";
        std::vector<std::string> args = more;
        args.push_back("--dump-settings");
        args.push_back(dump);
        OrvasimProcess sim(ORVASIM_EXE, Sim(folder_ / "port", args));
        EXPECT_FALSE(sim.Port().empty()) << sim.Stderr();
        EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
        return ReadFile(dump);
    }
    std::string Firmware()
    {
        const CommandRun run = RunShell(std::string(MAKE_KIND_FIRMWARE_EXE) + " --kind " +
                                        std::to_string(GetParam().kind) + " --version " +
                                        std::to_string(GetParam().newVersion) + " --out " + folder_.Path().string());
        EXPECT_EQ(run.status, 0) << run.out;
        std::string path = run.out;
        while (!path.empty() && path.back() == '\n')
            path.pop_back();
        return path;
    }
    CommandRun Orvabsl(const std::string& args, std::string* err)
    {
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run = RunShell("XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " " + args +
                                        " --log " + (folder_ / "log.txt") + " </dev/null 2>" + errPath);
        *err = ReadFile(errPath);
        return run;
    }

    TempFolder folder_{"orva-kind-matrix-"};
};

TEST_P(KindMatrix, AnUpdateCarriesEverySettingOfTheKind)
{
    const KindCase& c = GetParam();
    const std::string factory = Dump({});
    ASSERT_FALSE(factory.empty());

    // A value of its own in every setting, and records where the kind keeps them.
    std::string presets;
    std::istringstream lines(factory);
    std::string line;
    unsigned settings = 0;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        const std::string key = line.substr(0, equals);
        presets += key + "=" + OtherValue(key, line.substr(equals + 1)) + "\n";
        ++settings;
    }
    if (c.records)
        // In the order the updater sorts them before it writes them back:
        // by name, for a user record the fourth field of its Base64 text
        // ("1\t2\t3\tAlpha\t5", "1\t2\t3\tBravo\t9").
        presets += "eqn00=my_eq 2*x\neqn01=second_eq x+1.5\nuser00=MQkyCTMJQWxwaGEJNQ==\nuser01=MQkyCTMJQnJhdm8JOQ==\n";
    const std::string presetFile = folder_ / "presets.txt";
    std::ofstream(presetFile) << presets;
    const std::string original = Dump({"--settings-file", presetFile});
    const std::map<std::string, std::string> before = Settings(factory), kept = Settings(original);
    EXPECT_GT(settings, 0u);
    // Every setting holds a value of its own; "trait" a logger works out
    // from what is fitted to it.
    for (const auto& [key, value] : before) {
        if (key != "trait") {
            EXPECT_NE(kept.at(key), value) << key;
        }
    }
    for (const char* record : {"eqn00", "eqn01", "user00", "user01"})
        EXPECT_EQ(kept.count(record), c.records ? 1u : 0u) << record;

    const std::string firmware = Firmware();
    ASSERT_FALSE(firmware.empty());
    const std::string after = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE,
                       Sim(folder_ / "port", {"--settings-file", presetFile, "--dump-settings", after, "--trace"}));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    std::string err;
    const CommandRun run = Orvabsl("update --port " + (folder_ / "port") + " --factory --yes --file " + firmware, &err);
    ASSERT_EQ(run.status, 0) << run.out << err << sim.Stderr();
    EXPECT_NE(run.out.find("Successfully updated firmware in "), std::string::npos) << run.out;

    const CommandRun info = Orvabsl("info --port " + (folder_ / "port"), &err);
    EXPECT_NE(info.out.find("version text: " + VersionText(c.code, c.newVersion) + "\n"), std::string::npos)
        << info.out << err;
    ASSERT_EQ(sim.Stop(), 0);
    // The loader was spoken to only at the kind's rate.
    EXPECT_NE(sim.Stderr().find("host baud rate " + std::to_string(c.kind == 14 || c.kind == 15 || c.kind == 16 ||
                                                                            c.kind == 22 || c.kind == 23
                                                                        ? 57600
                                                                        : 9600)),
              std::string::npos);
    EXPECT_EQ(sim.Stderr().find("the loader took a line at "), std::string::npos) << sim.Stderr();
    // Nothing erased or written that the kind's processor would refuse, and
    // addresses as wide as its loader takes them.
    EXPECT_EQ(sim.Stderr().find(" would refuse "), std::string::npos) << sim.Stderr();
    std::map<std::string, std::string> carried = Settings(ReadFile(after)), wanted = kept;
    std::istringstream leaves(c.notCarried);
    for (std::string key; leaves >> key;) {
        // A setting listed as left out is one the instrument has.
        EXPECT_EQ(kept.count(key), 1u) << key << " is listed as left out, but the instrument has no such setting";
        carried.erase(key);
        wanted.erase(key);
    }
    EXPECT_EQ(carried, wanted);
}

INSTANTIATE_TEST_SUITE_P(Carried, KindMatrix, ::testing::ValuesIn(kCarried),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return "kind" + std::to_string(info.param.kind);
                         });

// The kinds the updater does not update: the update stops before the loader
// starts, with nothing erased.
class RefusedKind : public KindMatrix {};

TEST_P(RefusedKind, IsRefusedBeforeAnythingChanges)
{
    const std::string firmware = Firmware();
    const std::string flash = folder_ / "flash.bin";
    OrvasimProcess sim(ORVASIM_EXE, Sim(folder_ / "port", {"--dump-flash", flash, "--trace"}));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    std::string err;
    const CommandRun run = Orvabsl("update --port " + (folder_ / "port") + " --factory --yes --file " + firmware, &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.Stderr().find("host sent \"boot"), std::string::npos) << sim.Stderr();
    EXPECT_EQ(sim.Stderr().find("loader starts"), std::string::npos);
}

const KindCase kRefused[] = {
    {1, "KELO", 210, 220, false},
    {5, "QW", 210, 220, false},
    // Verdel keeps settings, but the updater has no selection for them: its
    // save fails (-13) and the update stops before the loader.
    {21, "VERDEL", 210, 220, false},
};

INSTANTIATE_TEST_SUITE_P(NeverUpdatable, RefusedKind, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return "kind" + std::to_string(info.param.kind);
                         });

}  // namespace
