// Orva_protocol's settings capture and restore, against the simulated
// instruments and a scripted one under the virtual clock: the commands in
// their order, partial saves, the serial number replaced, the records
// carried over, and the settings file and its archive copy on disk.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SimLogger.h"
#include "SimSettings.h"
#include "instrument/SettingsStorage.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "unit/instrument/InstrumentTestSupport.h"

namespace {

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
        const std::string prefix = "host sent \"";
        std::vector<std::string> sent;
        for (std::size_t i = mark; i < simTrace_.size(); ++i)
            if (simTrace_[i].rfind(prefix, 0) == 0)
                sent.push_back(simTrace_[i].substr(prefix.size(), simTrace_[i].size() - prefix.size() - 1));
        return sent;
    }
    static std::vector<std::string> Printable(const std::vector<std::string>& commands)
    {
        std::vector<std::string> out;
        for (const std::string& c : commands)
            out.push_back(SimPrintable(c));
        return out;
    }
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
        op_->OPDisconnect(false);
        op_ = std::make_unique<Orva_protocol>(log_.get());
    }

    TempFolder folder_{"orva-settings-"};
    std::string path_ = folder_ / "Tallix.settings.txt";
};

TEST_F(SettingsTest, ReaderSaveAndRestoreSendTheirCommandsInOrder)
{
    sim_.Config().settings = {{"sn", "TX-9001"}, {"contr", "9"}, {"i", "FIELD2"}, {"cal3", "XY30 1.0 0.0"}};
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    std::size_t mark = simTrace_.size();
    ASSERT_EQ(op_->OPSaveInfo(path_.c_str()), 1);
    std::vector<std::string> expected = Printable({"get -sn\r", "get -contr\r", "get -i\r", "get -adc15\r",
                                                   "get -adc30\r", "get -cal 0\r", "get -cal 1\r", "get -cal 2\r",
                                                   "get -cal 3\r", "get -cal 4\r"});
    std::vector<std::string> sent = SimSentSince(mark);
    ASSERT_GE(sent.size(), expected.size());
    // The first failing index ends the reads (tried as every read is).
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
    for (std::size_t i = expected.size(); i < sent.size(); ++i)
        EXPECT_EQ(sent[i], SimPrintable("get -cal 4\r"));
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
    EXPECT_EQ(op_->Settings().mask, 0x2C0011u);
    EXPECT_STREQ(op_->Settings().sn, "");
    // Saved all the same, with the selection of what was read.
    EXPECT_NE(ReadFile(path_).find("\r\nsn=\"\"\r\n"), std::string::npos);
    EXPECT_NE(ReadFile(path_).find("\r\ncal00=\"c0\"\r\n"), std::string::npos);
    EXPECT_EQ(op_->SavedSelection(), 0x2C0011u);
    EXPECT_TRUE(Logged("GetInstInfo could not collect all settings"));
    EXPECT_FALSE(op_->LastArchivePath().empty());
}

TEST_F(SettingsTest, Kind15ReplacingSerialNumberAdjustsTheConfigSum)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, ConfirmEverySet), 1);
    InstrumentSettings& s = op_->Settings();
    std::strcpy(s.config, "1000");
    std::strcpy(s.sn, "A");
    s.mask = 0x802;
    op_->SetSettingsLoaded(true);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), "B"), 1);
    EXPECT_EQ(scripted_.Written(), (std::vector<std::string>{"set -sn B\r", "set -config 1001\r"}));
    EXPECT_TRUE(Logged("SetInstInfo set config to \"1001\" ("));
}

TEST_F(SettingsTest, Kind15SaveSetsTheSensorTypeFirstAndRecordsComeBackSorted)
{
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
    EXPECT_EQ(sent[0], SimPrintable("set -sensor 0\r"));
    EXPECT_TRUE(Logged("OPSaveInfo set HYS4 sensor type to '0' ("));
    EXPECT_EQ(op_->Settings().mask & 0x18000802u, 0x18000802u);

    SimSettingsErased(sim_);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    ASSERT_EQ(op_->OPLogin(), 1);
    EXPECT_EQ(op_->OPRestoreInfo(path_.c_str(), nullptr), 1);
    EXPECT_EQ(SimSettings(sim_).equations, (std::vector<std::string>{"a x-3", "A x*2", "b x+1"}));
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
    ASSERT_GE(op_->OPSaveInfo(path_.c_str()), kOPPartial);
    ASSERT_NE(op_->SavedSelection() & 0x80u, 0u);
    StartAgain();
    ASSERT_EQ(ConnectSim(&info), 1);
    const std::size_t mark = simTrace_.size();
    EXPECT_GE(op_->OPRestoreInfo(path_.c_str(), "NEW-SN-1"), kOPPartial);
    bool sentDeviceId = false;
    for (const std::string& line : SimSentSince(mark)) {
        EXPECT_NE(line.rfind("set -sn", 0), 0u) << line;
        if (line.rfind("set -devid", 0) == 0) sentDeviceId = true;
    }
    EXPECT_TRUE(sentDeviceId);
    EXPECT_EQ(op_->Logger().validMask & 0x2u, 0u);
}

TEST_F(SettingsTest, LoggerWithoutDeviceIdGetsTheNewSerialNumber)
{
    sim_.Config().kind = 3;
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
    EXPECT_EQ(op_->SetInstInfo(0x2 | 0x200), kOPBadAnswer);
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"set -sn X1\r"});
    EXPECT_TRUE(Logged("SetInstInfo could not restore all settings"));
}

TEST_F(SettingsTest, ReadingTheFileReportsItsFailuresAndChangesNothing)
{
    EXPECT_EQ(op_->ReadInfoFile(""), kResultMissingArgument);
    EXPECT_EQ(op_->WriteInfoFile(nullptr), kResultMissingArgument);
    // No kind kept yet: no reader.
    WriteFile(path_, "type=\"TX\"\r\n");
    EXPECT_EQ(op_->ReadInfoFile(path_.c_str()), kFileKindWithoutReader);

    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info), 1);
    EXPECT_EQ(op_->ReadInfoFile((folder_ / "missing.settings.txt").c_str()), kFileNotFound);
    std::strcpy(op_->Settings().sn, "kept");
    EXPECT_EQ(op_->ReadInfoFile(path_.c_str()), kFileWrongType);
    EXPECT_STREQ(op_->Settings().sn, "kept");
    EXPECT_EQ(op_->Settings().mask, 0u);

    EXPECT_EQ(op_->OPRestoreInfo((folder_ / "missing.settings.txt").c_str(), nullptr), kFileNotFound);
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
    EXPECT_EQ(op_->OPSaveInfo(path.c_str()), -ENOENT);
    EXPECT_TRUE(Logged("WriteInfoFile got error 2 trying to open settings file " + path));
    EXPECT_TRUE(Logged("OPSaveInfo received error -2 trying to save device settings to a temp file"));
    EXPECT_TRUE(op_->LastArchivePath().empty());
}
