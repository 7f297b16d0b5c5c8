// The simulated instruments that are no loggers, kind by kind: what they
// answer about themselves, the settings each keeps (read, written, read
// back), the access-code login, the record lists, the faults, settings that
// live in flash, and orvasim's presets and dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "OrvasimArgs.h"
#include "SimInstrument.h"
#include "SimOptions.h"
#include "SimSettings.h"
#include "serial/Timing.h"

namespace {

// Replies are framed as CR, text, CRLF and a ">" prompt; kEmpty is the reply to a get of a setting
// that holds nothing.
const char kRefused[] = "\rERROR\r\n>";
const char kOk[] = "\rOK\r\n>";
const char kEmpty[] = "\r\r>";
const char kLocked[] = "\rERROR Login required\r\n>";

// For example, Answer("42") gives "\r42\r\n>".
std::string Answer(const std::string& text)
{
    return "\r" + text + "\r\n>";
}

// A kind as the instrument's documentation describes it: the code word of
// its version answer, whether it needs the access code, runs on a battery
// and keeps records, and the settings it keeps, by the words of their get
// and set commands ("#" before a number setting).
struct KindCase {
    // The number stored in SimConfig::kind.
    int kind;
    // The first word of the "get -ver" answer, followed by a blank and the version.
    const char* code;
    bool login;
    bool battery;
    bool records;
    int version;  // the firmware version to run (0: 1.73)
    // Each word is used after "get -" and "set -". With a leading "#" the test writes -17 and
    // expects a word such as "twelve" to be refused.
    std::vector<std::string> settings;
};

// gtest uses this overload to print a parameter, so a failing instance is named by its kind
// number.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << "kind " << c.kind;
}

// For example, ("cal ", 0, 19) gives the twenty words "cal 0" to "cal 19", while ("cal", 1, 7)
// gives "cal1" to "cal7" with no blank. It gives an empty list when from exceeds to.
std::vector<std::string> Calibration(const char* prefix, int from, int to)
{
    std::vector<std::string> words;
    for (int i = from; i <= to; ++i)
        words.push_back(prefix + std::to_string(i));
    return words;
}

// Takes a by value, so the caller's list is not touched; b's words are appended after a's.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Kinds 8 and 15 appear twice: once on the default firmware and once on a later version (200, 205)
// that keeps more settings.
const KindCase kKinds[] = {
    {6, "HLITE", true, false, false, 0, {"sn", "#lang", "#contr", "fvals", "uvals", "hadj", "#tau"}},
    {7, "CR", false, true, false, 0, {"sn", "#contr", "#units", "adc", "sample"}},
    {8, "LX9", false, false, false, 0, {"adccal", "loc", "x", "ext"}},
    {8, "LX9", false, false, false, 200, {"adccal", "loc", "x", "ext", "sn", "#contr", "config"}},
    {9, "SX", false, true, false, 0, {"sn", "#contr", "fvals", "#units"}},
    {11, "SRBL", false, false, false, 0, {"sn", "adccal", "wtoffset", "p1offset", "auto", "wtfactory", "sys"}},
    {12, "HQB", true, false, false, 0, {"adccal", "config"}},
    {13, "QCD", false, true, false, 0, {"i", "sn"}},
    {14, "TX", false, true, false, 0, Join({"i", "sn", "#contr", "adc15", "adc30"}, Calibration("cal ", 0, 19))},
    {15, "HY4", true, false, true, 0, {"sn", "config", "tadj", "#sensor"}},
    {15, "HY4", true, false, true, 205, {"sn", "config", "tadj", "#sensor", "pvuser"}},
    {16, "Vapra", false, false, true, 0, {"sn", "config", "p", "pv", "c76", "tadj"}},
    {17, "Psyra", true, false, false, 0, {"sn", "config"}},
    {20, "PRETIA", true, false, false, 0, {"sn", "config"}},
    {21, "VERDEL", false, false, false, 0, Join({"sn"}, Calibration("cal", 1, 7))},
    {22, "HY4TDL", false, false, true, 0,
     {"sn", "p0", "p3", "p5", "lwidth", "ltemp", "current", "p1", "config", "tadj"}},
    {23, "PXW", false, true, false, 0, {"sn", "#contr", "usage", "p", "units", "tadj"}},
    {24, "PUMPEX", false, true, false, 0, {"sn"}},
};

class SimKindTest : public ::testing::TestWithParam<KindCase> {
protected:
    void Make(SimConfig config = {})
    {
        // Kind and version always come from the parameter, overriding whatever the caller's config
        // held. The battery is fixed at 42 so battery kinds can be told from the others, which
        // answer 100.
        config.kind = GetParam().kind;
        config.versionNumber = GetParam().version;
        config.batteryPercent = 42;
        // Replaces any earlier instrument, then opens the host side so it takes input.
        sim_ = std::make_unique<SimInstrument>(config);
        sim_->HostOpened();
    }
    std::string Ask(const std::string& line)
    {
        // Adds the CR that ends a command line and returns every byte the instrument produced.
        sim_->Feed(line + "\r");
        return sim_->TakeAll();
    }
    // Types the access code as the updater does: one character at a time,
    // then "\r\n\r".
    std::string LogIn()
    {
        for (const char c : std::string("login *8594")) {
            sim_->Feed(std::string(1, c));
            // The virtual clock moves 250 between characters, so the typing is spread over time
            // without sleeping.
            clock_.Advance(250);
        }
        EXPECT_EQ(sim_->TakeAll(), "");  // nothing until the line ends
        sim_->Feed("\r\n\r");
        // The reply to the login is OK followed by a second, empty reply (kEmpty), as Ready and
        // the login test expect.
        return sim_->TakeAll();
    }
    void Ready()
    {
        Make();
        // Only kinds that need the access code log in, so later commands in the tests are not
        // refused as locked.
        if (GetParam().login) {
            ASSERT_EQ(LogIn(), "\rOK\r\n>\r\r>");
        }
    }

    // The clock is declared before sim_, so the instrument is destroyed while its clock is still
    // installed.
    VirtualClock clock_{5000};
    ScopedClock useClock_{&clock_};
    // Held by pointer because Make builds it from the parameter only after the fixture exists.
    std::unique_ptr<SimInstrument> sim_;
};

TEST_P(SimKindTest, AnswersWhatItIs)
{
    const KindCase& c = GetParam();
    Ready();
    // Version 0 means the default "1.73"; otherwise SimVersionString formats the number, and the
    // options test shows 205 on kind 15 as "HY4 2.05".
    const std::string version = c.version ? SimVersionString(c.version) : "1.73";
    EXPECT_EQ(Ask("get -ver"), Answer(std::string(c.code) + " " + version));
    EXPECT_EQ(Ask("get -hver"), Answer("C"));
    EXPECT_EQ(Ask("get -batt"), Answer(c.battery ? "42" : "100"));
    EXPECT_EQ(Ask("post"), Answer("Code Good!"));
    EXPECT_EQ(Ask("post -init"), Answer("Code Good!"));
    EXPECT_EQ(Ask("set -sec 805000000"), kOk);
    EXPECT_EQ(Ask("yes"), kOk);
    // An unknown get gets the plain ERROR reply, not the login one.
    EXPECT_EQ(Ask("get -nothing"), kRefused);
    EXPECT_EQ(Ask("logout"), kOk);
}

TEST_P(SimKindTest, KeepsTheSettingsOfItsKindAndReadsBackWhatItTakes)
{
    const KindCase& c = GetParam();
    Ready();
    for (const std::string& entry : c.settings) {
        // For "#contr" this gives number true and the word "contr".
        const bool number = entry[0] == '#';
        const std::string word = number ? entry.substr(1) : entry;
        SCOPED_TRACE(word);
        const std::string before = Ask("get -" + word);
        // Before any write, a setting must be empty or give a reply longer than the four framing
        // bytes that holds no ERROR.
        EXPECT_TRUE(before == kEmpty || (before.size() > 4 && before.find("ERROR") == std::string::npos)) << before;
        // Text values are built from the word and kind: "sn" on kind 6 becomes "sn/X 6", checking
        // that a slash and a blank survive. Number settings get -17, checking negatives.
        const std::string value = number ? "-17" : word.substr(0, 3) + "/X " + std::to_string(c.kind);
        EXPECT_EQ(Ask("set -" + word + " " + value), kOk);
        EXPECT_EQ(Ask("get -" + word), Answer(value));
        if (number) {
            // A refused non-number leaves the value written before.
            EXPECT_EQ(Ask("set -" + word + " twelve"), kRefused);
            EXPECT_EQ(Ask("get -" + word), Answer(value));
        }
    }
    // Only these: the dump holds one line per setting, nothing else.
    const std::string dump = SimDumpSettings(*sim_);
    std::size_t lines = 0;
    // Counts newlines: each setting ends with "\n" in the dump, so kind 7 with five settings gives
    // five.
    for (const char ch : dump)
        lines += ch == '\n';
    EXPECT_EQ(lines, c.settings.size()) << dump;
    // What no instrument of this kind keeps is refused.
    for (const char* other : {"lang", "tadj", "cal 0", "p0", "i", "x", "pvuser"}) {
        bool kept = false;
        for (const std::string& entry : c.settings)
            kept = kept || entry == other || entry == std::string("#") + other;
        if (!kept) {
            EXPECT_EQ(Ask(std::string("get -") + other), kRefused) << other;
        }
    }
}

TEST_P(SimKindTest, TakesCommandsOnlyAfterTheAccessCodeWhereItNeedsIt)
{
    const KindCase& c = GetParam();
    Make();
    // The first setting word without its "#" serves as a command that needs the login where the
    // kind needs it.
    const std::string first = c.settings[0][0] == '#' ? c.settings[0].substr(1) : c.settings[0];
    if (!c.login) {
        EXPECT_NE(Ask("get -" + first), kLocked);
        return;
    }
    // What identifies the instrument is answered before the login.
    for (const char* line : {"get -ver", "get -hver", "get -batt"})
        EXPECT_EQ(Ask(line).find("ERROR"), std::string::npos) << line;
    // Commands that act or change state are locked before the login, unlike the identifying ones
    // above.
    for (const char* line : {"post", "yes", "set -sec 1"})
        EXPECT_EQ(Ask(line), kLocked) << line;
    EXPECT_EQ(Ask("get -" + first), kLocked);
    // A wrong code is denied, and the instrument stays locked.
    EXPECT_EQ(Ask("login *1234"), "\rERROR Access denied\r\n>");
    EXPECT_EQ(Ask("get -" + first), kLocked);
    EXPECT_EQ(LogIn(), "\rOK\r\n>\r\r>");
    EXPECT_NE(Ask("get -" + first), kLocked);
    EXPECT_EQ(Ask("logout"), kOk);
    EXPECT_EQ(Ask("get -" + first), kLocked);
    // The session outlives the line (a host closes the port and opens it
    // again to start the loader), and ends when the firmware restarts.
    EXPECT_EQ(Ask("login *8594"), kOk);
    sim_->HostClosed();
    sim_->HostOpened();
    EXPECT_NE(Ask("get -" + first), kLocked);
    // Starting the loader keeps the session. Only the switch to the firmware program, made here
    // directly with SetProgram, locks the instrument again.
    EXPECT_EQ(Ask("boot KRAB"), kOk);
    sim_->SetProgram(SimProgram::Firmware);
    EXPECT_EQ(Ask("get -" + first), kLocked);
}

TEST_P(SimKindTest, KeepsRecordListsWhereItsKindDoes)
{
    const KindCase& c = GetParam();
    Ready();
    if (!c.records) {
        // Kinds without records refuse both lists, their entries and their resets.
        for (const char* line : {"get -eqn", "get -user", "set -eqn 0 a b", "reset -eqn", "reset -users"})
            EXPECT_EQ(Ask(line), kRefused) << line;
        return;
    }
    for (const char* list : {"eqn", "user"}) {
        SCOPED_TRACE(list);
        const std::string name = list;
        // The equation list resets with "reset -eqn", the user list with the plural "reset
        // -users".
        const std::string reset = name == "eqn" ? "reset -eqn" : "reset -users";
        EXPECT_EQ(Ask("get -" + name), Answer("0"));
        // An empty list answers its count, 0, and has no entry 0 to read.
        EXPECT_EQ(Ask("get -" + name + " 0"), kRefused);
        EXPECT_EQ(Ask("set -" + name + " 0 first_one x*2"), kOk);
        EXPECT_EQ(Ask("set -" + name + " 1 second"), kOk);
        // With two entries, index 2 would append and index 3 would leave a gap, so 3 is refused. A
        // lower index replaces its entry.
        EXPECT_EQ(Ask("set -" + name + " 3 gap"), kRefused);  // added at the end only
        EXPECT_EQ(Ask("set -" + name + " 0 First_one x*3"), kOk);  // replaced
        EXPECT_EQ(Ask("get -" + name), Answer("2"));
        EXPECT_EQ(Ask("get -" + name + " 0"), Answer("First_one x*3"));
        EXPECT_EQ(Ask("get -" + name + " 1"), Answer("second"));
        EXPECT_EQ(Ask("get -" + name + " 2"), kRefused);
        EXPECT_EQ(Ask(reset), kOk);
        EXPECT_EQ(Ask("get -" + name), Answer("0"));
    }
    // Full lists refuse more.
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(Ask("set -user " + std::to_string(i) + " u" + std::to_string(i)), kOk);
    // The user list holds 25 entries (0 to 24) and the equation list 100; the next index after
    // each is refused.
    EXPECT_EQ(Ask("set -user 25 one too many"), kRefused);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Ask("set -eqn " + std::to_string(i) + " e" + std::to_string(i)), kOk);
    EXPECT_EQ(Ask("set -eqn 100 one too many"), kRefused);
}

// One instance per kKinds entry, each named through PrintTo.
INSTANTIATE_TEST_SUITE_P(EveryKindThatIsNoLogger, SimKindTest, ::testing::ValuesIn(kKinds));

class SimInstrumentTest : public ::testing::Test {
protected:
    std::string Ask(const std::string& line)
    {
        sim_.Feed(line + "\r");
        return sim_.TakeAll();
    }
    VirtualClock clock_{5000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
};

TEST_F(SimInstrumentTest, TheReaderKeepsItsCalibrationEntries)
{
    // The default instrument numbers its calibration entries after a blank, and extra blanks
    // between words are tolerated.
    EXPECT_EQ(Ask("get -cal 0"), Answer("TE10 0.9981 0.0120"));
    EXPECT_EQ(Ask("get  -cal   0"), Answer("TE10 0.9981 0.0120"));
    EXPECT_EQ(Ask("get -cal 3"), kEmpty);  // an entry never set
    // Entries run from 0 to 19, so 20 is out of range.
    EXPECT_EQ(Ask("get -cal 20"), kRefused);
    EXPECT_EQ(Ask("get -cal0"), kRefused);  // the reader numbers them after a blank
    EXPECT_EQ(Ask("set -cal 3 NEW 1.5 2.5"), kOk);
    EXPECT_EQ(Ask("get -cal 3"), Answer("NEW 1.5 2.5"));
    // A set with no value empties the entry again.
    EXPECT_EQ(Ask("set -cal 3"), kOk);  // emptied
    EXPECT_EQ(Ask("get -cal 3"), kEmpty);
    // Eleven characters exceed the eight of room. The serial number takes 15 characters but not
    // 16.
    EXPECT_EQ(Ask("set -i TOOLONGNAME"), kRefused);  // eight characters of room
    EXPECT_EQ(Ask("set -sn " + std::string(16, 'S')), kRefused);
    EXPECT_EQ(Ask("set -sn " + std::string(15, 'S')), kOk);
}

TEST_F(SimInstrumentTest, FaultsOfTheSerialNumberTheCodeCheckAndTheRecords)
{
    // With serialNumberOk set, "get -sn" gets a bare OK instead of a number; codeCorrupt makes
    // post report "Code Corrupt!".
    sim_.Config().faults.serialNumberOk = true;
    EXPECT_EQ(Ask("get -sn"), kOk);
    sim_.Config().faults.codeCorrupt = true;
    EXPECT_EQ(Ask("post"), Answer("Code Corrupt!"));

    SimConfig config;
    config.kind = 22;
    // Records are preset as settings keyed by list name and two-digit index.
    config.settings = {{"eqn00", "a 1"}, {"eqn01", "b 2"}, {"eqn02", "c 3"}, {"user00", "dXNlcg=="}};
    config.faults.silentRecordCount = true;
    // silentRecordCount leaves both count queries unanswered. failingRecord = 1 makes record 1
    // fail while its neighbours answer, as the expected replies show.
    config.faults.failingRecord = 1;
    SimInstrument sim(config);
    sim.Feed("get -eqn\r");
    EXPECT_EQ(sim.TakeAll(), "");
    sim.Feed("get -user\r");
    EXPECT_EQ(sim.TakeAll(), "");
    sim.Feed("get -eqn 0\rget -eqn 1\rget -eqn 2\rget -user 0\r");
    EXPECT_EQ(sim.TakeAll(), Answer("a 1") + "\rERROR read failed\r\n>" + Answer("c 3") + Answer("dXNlcg=="));
}

// Frames of the bootstrap loader, checksummed as the loader checks them.
std::string LoaderFrame(const std::string& body)
{
    // Example: "X01000" plus "." sums to 88+48+49+48+48+48+46 = 375, which is 0x177. The frame is
    // "X01000.0177\r".
    const std::string text = body + ".";
    unsigned long sum = 0;
    for (const char ch : text)
        sum += static_cast<unsigned char>(ch);
    char digits[8];
    // The sum is taken modulo 0xFFFF and written as four uppercase hex digits.
    std::snprintf(digits, sizeof digits, "%04lX", sum % 0xFFFF);
    return text + digits + "\r";
}

// Starts the loader, optionally erases a segment, writes the vectors and
// lets the instrument restart into its firmware.
void Update(SimInstrument& sim, VirtualClock& clock, bool erase)
{
    sim.Feed("boot KRAB\r");
    sim.Feed("\rP");
    // The X frame is sent only when erase is set, before the vectors.
    if (erase) sim.Feed(LoaderFrame("X01000"));
    sim.Feed(LoaderFrame("V" + std::string(64, 'F')));
    // No '-' anywhere in the collected replies means every frame was accepted.
    ASSERT_EQ(sim.TakeAll().find('-'), std::string::npos);
    // The vectors make the instrument restart after restartMs. Advancing the virtual clock and
    // calling Service lets that restart happen before the program is checked.
    clock.Advance(sim.Config().loader.restartMs);
    sim.Service();
    ASSERT_EQ(sim.Program(), SimProgram::Firmware);
}

TEST_F(SimInstrumentTest, SettingsLiveInFlashUntilTheLoaderErasesIt)
{
    sim_.Config().kind = 22;
    sim_.Config().settings = {{"sn", "PRESET-1"}, {"eqn00", "preset_eq x"}};
    // Presets in config.settings are what the instrument starts with.
    EXPECT_EQ(Ask("get -sn"), Answer("PRESET-1"));
    EXPECT_EQ(Ask("set -p0 9.99"), kOk);
    EXPECT_EQ(Ask("set -user 0 dXNlcg=="), kOk);
    // The line closed and opened again, a restart without an erase: all kept.
    sim_.HostClosed();
    sim_.HostOpened();
    Update(sim_, clock_, false);
    EXPECT_EQ(Ask("get -p0"), Answer("9.99"));
    EXPECT_EQ(Ask("get -sn"), Answer("PRESET-1"));
    EXPECT_EQ(Ask("get -user"), Answer("1"));
    // An erase: the new firmware starts from the factory values; the presets
    // were the old flash's. The serial number is gone until it is written.
    Update(sim_, clock_, true);
    // After the erase p0 is back at its factory value and both lists are empty.
    EXPECT_EQ(Ask("get -p0"), Answer("1.2500"));
    EXPECT_EQ(Ask("get -sn"), kEmpty);
    EXPECT_EQ(Ask("set -sn PRESET-1"), kOk);
    EXPECT_EQ(Ask("get -sn"), Answer("PRESET-1"));
    EXPECT_EQ(Ask("get -eqn"), Answer("0"));
    EXPECT_EQ(Ask("get -user"), Answer("0"));
}

TEST_F(SimInstrumentTest, ALoggerLosesItsSettingsToTheEraseToo)
{
    // Kind 3 is a logger, with its own settings such as i and site.
    sim_.Config().kind = 3;
    sim_.Config().versionText = "KELOX 2.02";
    sim_.Config().settings = {{"i", "FIELD007"}, {"site", "Ridge"}};
    EXPECT_EQ(Ask("get -i"), Answer("FIELD007"));
    EXPECT_EQ(Ask("get -site"), Answer("Ridge"));
    EXPECT_NE(SimDumpSettings(sim_).find("i=FIELD007\n"), std::string::npos);
    Update(sim_, clock_, true);
    sim_.Config().versionText = "KELOX 2.02";
    // The erase brings back the logger's factory name and site.
    EXPECT_EQ(Ask("get -i"), Answer("KELOX001"));
    EXPECT_EQ(Ask("get -site"), Answer("North Field Station"));
}

TEST_F(SimInstrumentTest, DumpsEverySettingAndRecordSortedByKey)
{
    sim_.Config().kind = 15;
    sim_.Config().settings = {{"eqn00", "b_eq 1"}, {"eqn01", "a_eq 2"}, {"user00", "dXNlcg=="}, {"tadj", "1 2"}};
    // The dump is one key=value line per setting or record, sorted by key. It includes kind 15's
    // own values (config, sensor, sn), not only the presets.
    EXPECT_EQ(SimDumpSettings(sim_),
              "config=1637\neqn00=b_eq 1\neqn01=a_eq 2\nsensor=0\nsn=HY4-10233\ntadj=1 2\nuser00=dXNlcg==\n");
    sim_.Config().versionNumber = 205;  // the firmware that keeps user values
    EXPECT_NE(SimDumpSettings(sim_).find("pvuser=0.000 0.000 0.000\n"), std::string::npos);

    const std::string path = ::testing::TempDir() + "/orvasim-dump-" + std::to_string(::getpid());
    // Returns 0 after writing exactly the text SimDumpSettings gives; a path in a missing
    // directory gives a negative result.
    ASSERT_EQ(SimWriteSettingsDump(sim_, path), 0);
    std::ifstream in(path);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), SimDumpSettings(sim_));
    std::filesystem::remove(path);
    EXPECT_LT(SimWriteSettingsDump(sim_, "/nonexistent-dir/dump"), 0);
}

TEST(OrvasimSettingsOptions, PresetFromTheCommandLineAndAFile)
{
    const std::string path = ::testing::TempDir() + "/orvasim-presets-" + std::to_string(::getpid());
    {
        std::ofstream out(path);
        // The file mixes a comment line ending in CRLF, an empty line and key=value lines, and it
        // parses without error.
        out << "# saved by hand\r\nsn=FROM-FILE\n\ncal3=file entry\ncontr=5\n";
    }
    OrvasimOptions options;
    std::string error;
    // "i=NAME=1" splits at the first "=", so the value keeps the second one.
    ASSERT_TRUE(ParseOptions({"--set", "sn=FROM-ARGS", "--settings-file", path, "--set", "i=NAME=1", "--version",
                              "170", "--dump-settings", "/tmp/d"},
                             options, error))
        << error;
    std::filesystem::remove(path);
    EXPECT_EQ(options.config.settings.at("sn"), "FROM-ARGS");  // --set wins, in any order
    EXPECT_EQ(options.config.settings.at("cal3"), "file entry");
    EXPECT_EQ(options.config.settings.at("contr"), "5");
    EXPECT_EQ(options.config.settings.at("i"), "NAME=1");
    EXPECT_EQ(options.dumpSettings, "/tmp/d");
    VirtualClock clock{5000};
    ScopedClock useClock{&clock};
    SimInstrument sim(options.config);
    sim.Feed("get -ver\rget -sn\rget -cal 3\r");
    // The parsed options drive the instrument directly: version 170 shows as 1.70 on the default
    // TX kind, and the presets answer the gets.
    EXPECT_EQ(sim.TakeAll(), Answer("TX 1.70") + Answer("FROM-ARGS") + Answer("file entry"));

    // Assigning {} clears the options before each parse. --version also takes a whole version text
    // instead of a number.
    ASSERT_TRUE(ParseOptions({"--version", "205", "--kind", "15"}, options = {}, error)) << error;
    EXPECT_EQ(SimInstrument(options.config).VersionText(), "HY4 2.05");
    ASSERT_TRUE(ParseOptions({"--version", "KELOX 2.02"}, options = {}, error)) << error;
    EXPECT_EQ(options.config.versionText, "KELOX 2.02");
}

TEST(OrvasimSettingsOptions, RefusePresetsTheKindDoesNotKeep)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--set", "lang=1"},                                         // the reader keeps no language
        {"--set", "contr=bright"},                                   // a number
        {"--set", "sn=" + std::string(16, 'x')},                     // fifteen characters of room
        {"--set", "eqn00=a"},                                        // the reader keeps no records
        {"--kind", "15", "--set", "eqn01=b"},                        // records from 00 without a gap
        {"--kind", "15", "--set", "eqn00=a", "--set", "eqn02=b"},    //
        {"--kind", "15", "--set", "user25=a"},                       //
        {"--kind", "3", "--set", "cal0=a"},                          // a logger keeps its own
        {"--set", "novalue"},                                        //
        {"--settings-file", "/nonexistent-dir/presets"},             //
        {"--version", "0"},                                          //
    };
    // Each list must fail and leave a message; SCOPED_TRACE names it by its last argument.
    for (const auto& args : bad) {
        SCOPED_TRACE(args.back());
        OrvasimOptions options;
        std::string error;
        EXPECT_FALSE(ParseOptions(args, options, error));
        EXPECT_FALSE(error.empty());
    }
    OrvasimOptions options;
    std::string error;
    // A logger takes its own setting words, such as i and w.
    EXPECT_TRUE(ParseOptions({"--kind", "3", "--set", "i=FIELD007", "--set", "w=30"}, options, error)) << error;
    EXPECT_TRUE(ParseOptions({"--kind", "15", "--set", "eqn00=a", "--set", "eqn01=b", "--fault", "sn-ok", "--fault",
                              "code-corrupt", "--fault", "silent-count", "--fault", "record-fails"},
                             options = {}, error))
        << error;
    EXPECT_TRUE(options.config.faults.serialNumberOk);
    EXPECT_TRUE(options.config.faults.codeCorrupt);
    EXPECT_TRUE(options.config.faults.silentRecordCount);
    // The "record-fails" fault makes record 1 the failing one.
    EXPECT_EQ(options.config.faults.failingRecord, 1);
}

}  // namespace
