// Orva_protocol's settings capture and restore, against the simulated
// instruments and a scripted one under the virtual clock: the commands in
// their order, partial saves, the serial number replaced, the records
// carried over, and the settings file and its archive copy on disk.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SimLogger.h"
#include "SimSensor.h"
#include "SimSettings.h"
#include "instrument/SettingsStorage.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "unit/instrument/InstrumentTestSupport.h"

namespace {

// Answers "OK" to any write that starts with "set -" or "reset -" (rfind(x, 0) == 0 is a
// starts-with test) and gives silence to everything else, so restores succeed while any read times
// out.
std::string ConfirmEverySet(const std::string& write)
{
    return write.rfind("set -", 0) == 0 || write.rfind("reset -", 0) == 0 ? Answer("OK") : std::string();
}

}  // namespace

class SettingsTest : public InstrumentTest {
protected:
    // The commands the host sent the simulator since mark, as printed.
    std::vector<std::string> SimSentSince(std::size_t mark) const
    {
        // Trace lines read host sent "<command>"; substr drops the prefix and the final character,
        // which is the closing quote.
        const std::string prefix = "host sent \"";
        std::vector<std::string> sent;
        // Indices before mark are skipped, so traffic from the connection and from earlier steps
        // is left out of the comparison.
        for (std::size_t i = mark; i < simTrace_.size(); ++i)
            if (simTrace_[i].rfind(prefix, 0) == 0)
                sent.push_back(simTrace_[i].substr(prefix.size(), simTrace_[i].size() - prefix.size() - 1));
        return sent;
    }
    // Turns raw commands into the form the trace prints them in, so expected lists compare equal
    // to SimSentSince's output.
    static std::vector<std::string> Printable(const std::vector<std::string>& commands)
    {
        std::vector<std::string> out;
        for (const std::string& c : commands)
            out.push_back(SimPrintable(c));
        return out;
    }
    // Counts over the whole trace from index 0, not from a mark.
    int SimSentStarting(const std::string& start) const
    {
        int n = 0;
        for (const std::string& line : SimSentSince(0))
            if (line.rfind(SimPrintable(start), 0) == 0) ++n;
        return n;
    }
    // A second Orva_protocol, as a later run that finds no settings held.
    void StartAgain()
    {
        // Only the protocol object is replaced, reusing log_; the simulator and its state survive,
        // so the next connection finds the same instrument with no settings held in memory.
        op_->OPDisconnect(false);
        op_ = std::make_unique<Orva_protocol>(log_.get());
    }

    // folder_ must be declared before path_, because path_'s initializer uses it and members are
    // built in declaration order.
    TempFolder folder_{"orva-settings-"};
    std::string path_ = folder_ / "Tallix.settings.txt";
};

TEST_F(SettingsTest, ReaderSaveAndRestoreSendTheirCommandsInOrder)
{
    // The simulator holds cal0 to cal2 as well, since the restore below sends them; cal3 is set
    // here and cal4 is absent.
    sim_.Config().settings = {{"sn", "TX-9001"}, {"contr", "9"}, {"i", "FIELD2"}, {"cal3", "XY30 1.0 0.0"}};
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    std::size_t mark = simTrace_.size();
    ASSERT_EQ(op_->OPSaveInfo(path_.c_str()), 1);
    std::vector<std::string> expected = Printable({"get -sn\r", "get -contr\r", "get -i\r", "get -adc15\r",
                                                   "get -adc30\r", "get -cal 0\r", "get -cal 1\r", "get -cal 2\r",
                                                   "get -cal 3\r", "get -cal 4\r"});
    std::vector<std::string> sent = SimSentSince(mark);
    // The sent list may be longer than expected; the loop below allows only repeats of "get -cal
    // 4\r", the absent entry that ends the reads.
    ASSERT_GE(sent.size(), expected.size());
    // The first failing index ends the reads (tried as every read is).
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
    for (std::size_t i = expected.size(); i < sent.size(); ++i)
        EXPECT_EQ(sent[i], SimPrintable("get -cal 4\r"));
    // The same mask is both the one held in memory and the selection written to the file.
    EXPECT_EQ(op_->Settings().mask, 0x2C0013u);
    EXPECT_TRUE(op_->SettingsLoaded());
    EXPECT_EQ(op_->SavedSelection(), 0x2C0013u);
    EXPECT_TRUE(Logged("OPSaveInfo successfully retrieved and saved device settings to a temp file"));

    // The file, and its copy in the archive.
    const std::string file = ReadFile(path_);
    EXPECT_EQ(file.rfind(kSettingsFileHeader, 0), 0u);
    EXPECT_NE(file.find("\r\nsn=\"TX-9001\"\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\ncal03=\"XY30 1.0 0.0\"\r\n"), std::string::npos);
    const std::vector<ArchivedSettings> archive = ListSettingsArchive(folder_ / "archive");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].path, op_->LastArchivePath());
    // The archive name starts with "TX-" and then the serial number "TX-9001", which gives
    // "TX-TX-9001-".
    EXPECT_EQ(archive[0].fileName.rfind("TX-TX-9001-", 0), 0u);
    EXPECT_EQ(ReadFile(archive[0].path), file);
    EXPECT_TRUE(Logged("OPSaveInfo kept a copy of the settings in " + archive[0].path));

    // The flash erased, a later run restores from the file.
    const std::string before = SimDumpSettings(sim_);
    SimSettingsErased(sim_);
    ASSERT_NE(SimDumpSettings(sim_), before);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    mark = simTrace_.size();
    // A null serial number keeps the file's one, so "set -sn TX-9001" leads the restore, in the
    // same order as the reads.
    ASSERT_EQ(op_->OPRestoreInfo(path_.c_str(), nullptr), 1);
    expected = Printable({"set -sn TX-9001\r", "set -contr 9\r", "set -i FIELD2\r",
                          "set -adc15 120 20 121 21 122 22\r", "set -adc30 128 10 129 11 130 12\r",
                          "set -cal 0 TE10 0.9981 0.0120\r", "set -cal 1 TE12 1.0034 -0.0040\r",
                          "set -cal 2 MP20 0.9875 0.1500\r", "set -cal 3 XY30 1.0 0.0\r"});
    EXPECT_EQ(SimSentSince(mark), expected);
    EXPECT_EQ(SimDumpSettings(sim_), before);
    EXPECT_TRUE(Logged("SetInstInfo set device serial number to \"TX-9001\" ("));
    EXPECT_TRUE(Logged("SetInstInfo set device contrast to \"9\" ("));
    EXPECT_TRUE(Logged("SetInstInfo set cal 3 to \"XY30 1.0 0.0\" ("));
    EXPECT_TRUE(Logged("OPRestoreInfo successfully restored device setting"));
}

TEST_F(SettingsTest, SerialNumberAnsweredWithOkThreeTimesMakesThePartialSave)
{
    InstrumentInfo info{};
    // "OK" is taken as a reply that carries no serial number. The reads go on past it, and "Error"
    // on "get -cal 1" ends the calibration list.
    ASSERT_EQ(ConnectScripted("TX 1.73", &info,
                              AnswerTable({{"get -sn\r", Answer("OK")},
                                           {"get -contr\r", Answer("3")},
                                           {"get -i\r", Answer("RDR")},
                                           {"get -adc15\r", Answer("1 2")},
                                           {"get -adc30\r", Answer("3 4")},
                                           {"get -cal 0\r", Answer("c0")},
                                           {"get -cal 1\r", Answer("Error")}})),
              1);
    EXPECT_EQ(op_->OPSaveInfo(path_.c_str()), kOPPartial);
    EXPECT_EQ(scripted_.CountWritten("get -sn\r"), 3);
    EXPECT_EQ(op_->Settings().mask & 0x2u, 0u);
    // It differs from a whole read, 0x2C0013, only by bit 0x2, the serial number that was never
    // read.
    EXPECT_EQ(op_->Settings().mask, 0x2C0011u);
    EXPECT_STREQ(op_->Settings().sn, "");
    // Saved all the same, with the selection of what was read: the serial
    // number, never read, has no line (a restore must not write it empty).
    EXPECT_EQ(ReadFile(path_).find("sn="), std::string::npos);
    EXPECT_NE(ReadFile(path_).find("\r\ncal00=\"c0\"\r\n"), std::string::npos);
    EXPECT_EQ(op_->SavedSelection(), 0x2C0011u);
    EXPECT_TRUE(Logged("GetInstInfo could not collect all settings"));
    EXPECT_FALSE(op_->LastArchivePath().empty());
}

TEST_F(SettingsTest, Kind15ReplacingSerialNumberAdjustsTheConfigSum)
{
    InstrumentInfo info{};
    // HY4 firmware with every set confirmed. The settings are filled in by hand and marked loaded,
    // so the restore uses them without a file.
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, ConfirmEverySet), 1);
    InstrumentSettings& s = op_->Settings();
    std::strcpy(s.config, "1000");
    std::strcpy(s.sn, "A");
    // Bit 0x2 selects the serial number and bit 0x800 the config; without 0x800 no config is sent,
    // as ReplacementSerialNumberSendsNoConfigThatWasNeverRead shows.
    s.mask = 0x802;
    op_->SetSettingsLoaded(true);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), "B"), 1);
    // Replacing serial number "A" with "B" is expected to move the config value from 1000 to 1001,
    // sent right after the serial number.
    EXPECT_EQ(scripted_.Written(), (std::vector<std::string>{"set -sn B\r", "set -config 1001\r"}));
    EXPECT_TRUE(Logged("SetInstInfo set config to \"1001\" ("));
}

TEST_F(SettingsTest, Kind15SaveSetsTheSensorTypeFirstAndRecordsComeBackSorted)
{
    // Kind 15 needs OPLogin before the save; the equation records are placed in an order that is
    // not sorted.
    sim_.Config().kind = 15;
    sim_.Config().settings = {{"sn", "HY4-777"}, {"config", "1900"},     {"eqn00", "b x+1"},
                              {"eqn01", "A x*2"}, {"eqn02", "a x-3"},    {"user00", "VXNlcg=="}};
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    ASSERT_EQ(op_->OPLogin(), 1);
    const std::size_t mark = simTrace_.size();
    ASSERT_EQ(op_->OPSaveInfo(path_.c_str()), 1);
    const std::vector<std::string> sent = SimSentSince(mark);
    ASSERT_FALSE(sent.empty());
    // The sensor type is set before any read of the save.
    EXPECT_EQ(sent[0], SimPrintable("set -sensor 0\r"));
    EXPECT_TRUE(Logged("OPSaveInfo set HYS4 sensor type to '0' ("));
    EXPECT_EQ(op_->Settings().mask & 0x18000802u, 0x18000802u);

    SimSettingsErased(sim_);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    ASSERT_EQ(op_->OPLogin(), 1);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), nullptr), 1);
    // The expected order, "a x-3", "A x*2", "b x+1", differs both from the order the simulator
    // held and from plain byte order, which would put "A x*2" first.
    EXPECT_EQ(SimSettings(sim_).equations, (std::vector<std::string>{"a x-3", "A x*2", "b x+1"}));
    // The user record is passed through byte for byte.
    EXPECT_EQ(SimSettings(sim_).users, std::vector<std::string>{"VXNlcg=="});
    EXPECT_EQ(SimSettings(sim_).values["sn"], "HY4-777");
    EXPECT_EQ(SimSettings(sim_).values["config"], "1900");
}

TEST_F(SettingsTest, LoggerWithDeviceIdNeverGetsASerialNumber)
{
    sim_.Config().kind = 3;
    sim_.Config().versionNumber = 202;  // Kelox firmware that keeps a device ID
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    // Either a full or a partial save is allowed here; the test only needs bit 0x80 in the saved
    // selection.
    ASSERT_GE(op_->OPSaveInfo(path_.c_str()), kOPPartial);
    ASSERT_NE(op_->SavedSelection() & 0x80u, 0u);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    const std::size_t mark = simTrace_.size();
    // A replacement serial number is given, yet with bit 0x80 saved the restore must send "set
    // -devid" and never "set -sn".
    EXPECT_GE(op_->OPRestoreInfo(path_.c_str(), "NEW-SN-1"), kOPPartial);
    bool sentDeviceId = false;
    for (const std::string& line : SimSentSince(mark)) {
        EXPECT_NE(line.rfind("set -sn", 0), 0u) << line;
        if (line.rfind("set -devid", 0) == 0) sentDeviceId = true;
    }
    EXPECT_TRUE(sentDeviceId);
    // The logger state held in memory must not mark the serial number (bit 0x2) as valid.
    EXPECT_EQ(op_->Logger().validMask & 0x2u, 0u);
}

TEST_F(SettingsTest, LoggerWithoutDeviceIdGetsTheNewSerialNumber)
{
    sim_.Config().kind = 3;
    // Firmware 173 leaves bit 0x80 clear, so the replacement serial number is written and reaches
    // the simulator's logger.
    sim_.Config().versionNumber = 173;
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    ASSERT_GE(op_->OPSaveInfo(path_.c_str()), kOPPartial);
    ASSERT_EQ(op_->SavedSelection() & 0x80u, 0u);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_GE(op_->OPRestoreInfo(path_.c_str(), "NEW-SN-1"), kOPPartial);
    EXPECT_EQ(SimSent("set -sn NEW-SN-1\r"), 1);
    EXPECT_EQ(SimLogger(sim_).settings["sn"], "NEW-SN-1");
}

TEST_F(SettingsTest, SelectionsThatAreEmptySendNothing)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, ConfirmEverySet), 1);
    // A zero selection returns 0 and logs a warning for both directions, with nothing written.
    EXPECT_EQ(op_->SetInstInfo(0), 0);
    EXPECT_EQ(op_->GetInstInfo(0), 0);
    EXPECT_TRUE(scripted_.writes.empty());
    EXPECT_TRUE(Logged("SetInstInfo should be called with non-zero flags"));
    EXPECT_TRUE(Logged("GetInstInfo should be called with non-zero flags"));
}

TEST_F(SettingsTest, SelectedBitThatNoStepWritesEndsTheRestoreWith30)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, ConfirmEverySet), 1);
    std::strcpy(op_->Settings().sn, "X1");
    // Bit 0x200 has no write step on this kind: the serial number is still written first, and then
    // the restore ends with kOPBadAnswer.
    EXPECT_EQ(op_->SetInstInfo(0x2 | 0x200), kOPBadAnswer);
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"set -sn X1\r"});
    EXPECT_TRUE(Logged("SetInstInfo could not restore all settings"));
}

TEST_F(SettingsTest, ReadingTheFileReportsItsFailuresAndChangesNothing)
{
    // An empty path and a null one are both rejected as missing arguments.
    EXPECT_EQ(op_->ReadInfoFile(""), kResultMissingArgument);
    EXPECT_EQ(op_->WriteInfoFile(nullptr), kResultMissingArgument);
    // No kind kept yet: no reader.
    WriteFile(path_, "type=\"TX\"\r\n");
    // Before any connection no kind is kept, so even a well-formed file cannot be read.
    EXPECT_EQ(op_->ReadInfoFile(path_.c_str()), kFileKindWithoutReader);

    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info), 1);
    EXPECT_EQ(op_->ReadInfoFile((folder_ / "missing.settings.txt").c_str()), kFileNotFound);
    std::strcpy(op_->Settings().sn, "kept");
    // A "TX" file does not match the connected HY4 kind: it is rejected with nothing changed, so
    // sn keeps "kept" and mask stays 0.
    EXPECT_EQ(op_->ReadInfoFile(path_.c_str()), kFileWrongType);
    EXPECT_STREQ(op_->Settings().sn, "kept");
    EXPECT_EQ(op_->Settings().mask, 0u);

    EXPECT_EQ(op_->OPRestoreInfo((folder_ / "missing.settings.txt").c_str(), nullptr), kFileNotFound);
    // kFileNotFound shows up in the log as error -102, and the settings stay unloaded.
    EXPECT_TRUE(Logged("OPRestoreInfo received error -102 trying to read device settings from " +
                       (folder_ / "missing.settings.txt")));
    EXPECT_FALSE(op_->SettingsLoaded());
}

TEST_F(SettingsTest, FileThatCannotBeCreatedIsLoggedAndTheSaveFails)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("QCD 1.50", &info,
                              AnswerTable({{"get -i\r", Answer("Q1")}, {"get -sn\r", Answer("QCD-1")}})),
              1);
    const std::string path = folder_ / "no-such-folder/QCD.settings.txt";
    // The missing folder makes the open fail: -ENOENT comes back, the errno is logged by
    // WriteInfoFile and the negated value by OPSaveInfo, and no archive copy is made.
    EXPECT_EQ(op_->OPSaveInfo(path.c_str()), -ENOENT);
    EXPECT_TRUE(Logged("WriteInfoFile got error 2 trying to open settings file " + path));
    EXPECT_TRUE(Logged("OPSaveInfo received error -2 trying to save device settings to a temp file"));
    EXPECT_TRUE(op_->LastArchivePath().empty());
}

// --- Only what was read goes into the file and back ---

TEST_F(SettingsTest, SettingNotReadIsLeftOutOfTheFileAndNotWrittenBack)
{
    // The contrast cannot be read: the file must not carry it as "0", and a
    // restore from the file in a later run must not send "set -contr 0".
    InstrumentInfo info{};
    // "Error" on "get -contr\r" leaves the contrast unread; the reply "\r\r>" to "get -cal 1\r"
    // carries no value line and ends the list.
    ASSERT_EQ(ConnectScripted("TX 1.73", &info,
                              AnswerTable({{"get -sn\r", Answer("TX-1")},
                                           {"get -contr\r", Answer("Error")},
                                           {"get -i\r", Answer("RDR")},
                                           {"get -adc15\r", Answer("1 2")},
                                           {"get -adc30\r", Answer("3 4")},
                                           {"get -cal 0\r", Answer("c0")},
                                           {"get -cal 1\r", "\r\r>"}})),
              1);
    ASSERT_EQ(op_->OPSaveInfo(path_.c_str()), kOPPartial);
    const std::string file = ReadFile(path_);
    EXPECT_EQ(file.find("contr="), std::string::npos) << file;
    // lang and fvals must be absent from the file as well.
    EXPECT_EQ(file.find("lang="), std::string::npos) << file;
    EXPECT_EQ(file.find("fvals="), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nsn=\"TX-1\"\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nadc15=\"1 2\"\r\nadc30=\"3 4\"\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\ncal00=\"c0\"\r\n"), std::string::npos) << file;

    StartAgain();
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, ConfirmEverySet), 1);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), nullptr), 1);
    // Only the settings that were read are sent back, in read order; no contrast line is written.
    EXPECT_EQ(scripted_.Written(), (std::vector<std::string>{"set -sn TX-1\r", "set -i RDR\r", "set -adc15 1 2\r",
                                                             "set -adc30 3 4\r", "set -cal 0 c0\r"}));
}

TEST_F(SettingsTest, ReplacementSerialNumberSendsNoConfigThatWasNeverRead)
{
    // Both firmware strings go through the same check; StartAgain at the top of each pass drops
    // the previous pass's protocol and settings.
    for (const char* version : {"HY4 2.10", "HY4TDL 2.50"}) {
        SCOPED_TRACE(version);
        StartAgain();
        InstrumentInfo info{};
        ASSERT_EQ(ConnectScripted(version, &info, ConfirmEverySet), 1);
        InstrumentSettings& s = op_->Settings();
        std::strcpy(s.sn, "A");
        s.mask = 0x2;  // the config was not read
        op_->SetSettingsLoaded(true);
        EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), "B"), 1);
        EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"set -sn B\r"});
    }
}

TEST_F(SettingsTest, SerialNumberWriteTriesEndOnlyOnOk)
{
    // A lone prompt is a one-byte answer: it confirms nothing.
    int answered = 0;
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info,
                              [&answered](const std::string& write) {
                                  if (write != "set -sn X1\r") return std::string();
                                  // The first two tries get a lone ">", which is not a
                                  // confirmation; only the third, answered "OK", ends the tries,
                                  // which gives three writes.
                                  return ++answered < 3 ? std::string(">") : Answer("OK");
                              }),
              1);
    std::strcpy(op_->Settings().sn, "X1");
    EXPECT_EQ(op_->SetInstInfo(0x2), 1);
    EXPECT_EQ(scripted_.CountWritten("set -sn X1\r"), 3);
    EXPECT_TRUE(Logged("SetInstInfo set device serial number to \"X1\" ("));
}

// --- The calibration entries: the list's end told apart from a lost answer ---

namespace {

// One reply to "get -cal 1\r" with the result OPSaveInfo must give; an empty answer string means
// silence.
struct CalibrationAnswerCase {
    const char* name;
    std::string answer;  // to "get -cal 1"
    int saved;           // OPSaveInfo's result
};

class CalibrationListEnd : public SettingsTest, public ::testing::WithParamInterface<CalibrationAnswerCase> {};

}  // namespace

TEST_P(CalibrationListEnd, EndsTheListOrFailsTheSaveBeforeAnythingIsErased)
{
    const CalibrationAnswerCase& c = GetParam();
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info,
                              AnswerTable({{"get -sn\r", Answer("TX-1")},
                                           {"get -contr\r", Answer("5")},
                                           {"get -i\r", Answer("RDR")},
                                           {"get -adc15\r", Answer("1 2")},
                                           {"get -adc30\r", Answer("3 4")},
                                           {"get -cal 0\r", Answer("c0")},
                                           {"get -cal 1\r", c.answer},
                                           {"get -cal 2\r", Answer("c2")}})),
              1);
    // "get -cal 2\r" has an answer but must never be asked: a reply to cal 1 either ends the list
    // or fails the save.
    EXPECT_EQ(op_->OPSaveInfo(path_.c_str()), c.saved);
    // Tried as any read is, and never past the entry.
    EXPECT_GE(scripted_.CountWritten("get -cal 1\r"), 1);
    EXPECT_EQ(scripted_.CountWritten("get -cal 2\r"), 0);
    if (c.saved == 1) {
        const std::string file = ReadFile(path_);
        EXPECT_NE(file.find("\r\ncal00=\"c0\"\r\n"), std::string::npos) << file;
        EXPECT_EQ(file.find("cal01"), std::string::npos) << file;
    } else {
        // Nothing saved: the update stops before the loader erases the flash.
        EXPECT_FALSE(std::filesystem::exists(path_));
        EXPECT_TRUE(Logged("GetInstInfo lost the answer to \"get -cal 1\" (error " + std::to_string(c.saved) +
                           "): the calibration entries could not be read whole"));
        EXPECT_TRUE(Logged("OPSaveInfo received error " + std::to_string(c.saved) +
                           " trying to collect device settings"));
    }
}

// An empty reply, an empty value line, "ERROR" and any "Error..." text end the list normally.
// Silence, a reply cut short, garbled bytes or a prompt given as the value fail the whole save.
INSTANTIATE_TEST_SUITE_P(
    Answers, CalibrationListEnd,
    ::testing::Values(CalibrationAnswerCase{"EmptyAnswer", "\r\r>", 1},
                      CalibrationAnswerCase{"EmptyValueLine", Answer(""), 1},
                      CalibrationAnswerCase{"Refused", Answer("ERROR"), 1},
                      CalibrationAnswerCase{"ErrorText", Answer("Error: no entry"), 1},
                      CalibrationAnswerCase{"Silence", "", kResultNoAnswer},
                      CalibrationAnswerCase{"CutWithoutPrompt", "\rTE12 1.00", kOPBadAnswer},
                      CalibrationAnswerCase{"CutInsideTheLine", "\rTE12 1.00>", kOPBadAnswer},
                      CalibrationAnswerCase{"Garbled", std::string("\rT\x01\x7f\r\n>"), kOPBadAnswer},
                      CalibrationAnswerCase{"PromptForValue", "\r>\r\n>", kOPBadAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ReaderWithoutAnyCalibrationEntrySavesAndRestores)
{
    // Calibration entries that read as empty end the list at cal 0: no cal line is written, and
    // the restore sends no "set -cal".
    sim_.Config().settings = {{"sn", "TX-42"}, {"cal0", ""}, {"cal1", ""}, {"cal2", ""}};
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    ASSERT_EQ(op_->OPSaveInfo(path_.c_str()), 1);
    EXPECT_EQ(ReadFile(path_).find("cal0"), std::string::npos);
    SimSettingsErased(sim_);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), nullptr), 1);
    EXPECT_EQ(SimSettings(sim_).values["sn"], "TX-42");
    EXPECT_EQ(SimSentStarting("set -cal"), 0);
}

// --- A damaged settings file ---

namespace {

// A file body after the header, with the restore result, the setting names reported as damaged and
// the exact commands expected.
struct DamagedFileCase {
    const char* name;
    std::string file;                   // after the header and the type line
    int restored;                       // OPRestoreInfo's result
    std::vector<std::string> damaged;   // the settings named as damaged
    std::vector<std::string> written;   // the commands sent
};

class DamagedSettingsFile : public SettingsTest, public ::testing::WithParamInterface<DamagedFileCase> {};

}  // namespace

TEST_P(DamagedSettingsFile, DamagedValuesAreNotWrittenAndTheRestoreIsPartial)
{
    const DamagedFileCase& c = GetParam();
    // The header and a "type" line matching the connected TX kind are prepended, so only the body
    // under test can be damaged.
    WriteFile(path_, std::string(kSettingsFileHeader) + "type=\"TX\"\r\n" + c.file);
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, ConfirmEverySet), 1);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), nullptr), c.restored);
    EXPECT_EQ(op_->DamagedSettings(), c.damaged);
    // Damaged values are skipped, and the intact ones are still sent in file order.
    EXPECT_EQ(scripted_.Written(), c.written);
    if (c.restored == kOPPartial) {
        EXPECT_TRUE(Logged("OPRestoreInfo did not restore the damaged settings of the file"));
    }
}

// The NulByte body is built with an explicit length of 23 (12 characters for the sn line and 11
// for the contr line) so that the embedded NUL is kept. A value of -3 is accepted, but
// ±99999999999 is not. A file whose only setting is damaged counts as having no settings.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsFile,
    ::testing::Values(
        DamagedFileCase{"Whole", "sn=\"TX-1\"\r\ncontr=\"7\"\r\n", 1, {}, {"set -sn TX-1\r", "set -contr 7\r"}},
        DamagedFileCase{"CutInsideAValue", "sn=\"TX-1\"\r\ncontr=\"7", kOPPartial, {"contr"}, {"set -sn TX-1\r"}},
        DamagedFileCase{"NoClosingQuote", "sn=\"TX-1\r\ncontr=\"7\"\r\n", kOPPartial, {"sn"}, {"set -contr 7\r"}},
        DamagedFileCase{"NulByte", std::string("sn=\"TX\0-1\"\r\ncontr=\"7\"\r\n", 23), kOPPartial, {"sn"},
                        {"set -contr 7\r"}},
        DamagedFileCase{"ControlCharacter", "sn=\"TX-1\"\r\nname=\"R\aD\"\r\ncontr=\"7\"\r\n", kOPPartial, {"name"},
                        {"set -sn TX-1\r", "set -contr 7\r"}},
        DamagedFileCase{"HugeNumber", "sn=\"TX-1\"\r\ncontr=\"99999999999\"\r\n", kOPPartial, {"contr"},
                        {"set -sn TX-1\r"}},
        DamagedFileCase{"NotANumber", "sn=\"TX-1\"\r\ncontr=\"eleven\"\r\n", kOPPartial, {"contr"},
                        {"set -sn TX-1\r"}},
        DamagedFileCase{"NegativeNumber", "sn=\"TX-1\"\r\ncontr=\"-3\"\r\n", 1, {},
                        {"set -sn TX-1\r", "set -contr -3\r"}},
        DamagedFileCase{"NoSettingAtAll", "", kFileNoSettings, {}, {}},
        DamagedFileCase{"OnlyDamagedSettings", "contr=\"-99999999999\"\r\n", kFileNoSettings, {"contr"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The digital sensor through its settings file ---

TEST_F(SettingsTest, SensorCalibration2ComesBackFromTheFileInANewProcess)
{
    // Type 104 takes calibration 2 ("Xb"); its identification does not
    // tell its type, so only the sensor's answer or the file can.
    sim_.Config().kind = 10;
    // Type 104 uses calibration 2, so that is the value checked after each restore.
    sim_.Config().sensor.type = 104;
    sim_.Config().sensor.calibration2 = "1 1.2 1.4 1.6 1.8";
    sim_.Config().sensor.calibration3 = "3 3 3";
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    ASSERT_EQ(op_->OPSaveInfo(path_.c_str()), 1);
    const std::string file = ReadFile(path_);
    EXPECT_NE(file.find("\r\nsensorType=\"104\"\r\n"), std::string::npos) << file;

    // The sensor reference stays valid across StartAgain, since only the protocol object is
    // replaced; overwriting calibration2 makes a later match prove that the restore wrote it.
    SimSensor& sensor = SimSensorOf(sim_);
    sensor.calibration2 = "factory 2";
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    // Only a non-negative result is needed, so a partial restore also passes, as long as
    // calibration 2 comes back.
    EXPECT_GE(op_->OPRestoreInfo(path_.c_str(), nullptr), 0);
    EXPECT_EQ(sensor.calibration2, "1 1.2 1.4 1.6 1.8");

    // A sensor that does not tell its type at the restore: the file's type.
    sim_.Config().sensor.faults.typeFails = true;
    sensor.calibration2 = "factory 2";
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_GE(op_->OPRestoreInfo(path_.c_str(), nullptr), 0);
    EXPECT_EQ(sensor.calibration2, "1 1.2 1.4 1.6 1.8");
}
