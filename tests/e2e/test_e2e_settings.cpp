// orvabsl settings against orvasim on a real pseudo-terminal: a reader's
// settings saved, lost when its flash is programmed, and written back; the
// archive keeps the copy; a partial save and a missing file report
// themselves with their exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/AskFirmware.h"
#include "e2e/OrvasimProcess.h"
#include "serial/OrvaSerial.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Every simulator in this fixture starts with these values, so a restore that loses one shows up
// in the dump comparison.
const std::vector<std::string> kNonDefault = {"--set", "sn=TX-555",      "--set", "contr=7",
                                              "--set", "i=LAB3",         "--set", "cal3=XY30 1.0 0.0",
                                              "--set", "adc15=1 2 3 4 5 6"};

class SettingsE2E : public ::testing::Test {
protected:
    // The fixed values come first and any extra options follow. --dump-settings is last, so each
    // simulator writes its settings to dump when it stops.
    std::vector<std::string> SimArgs(const std::string& dump, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = kNonDefault;
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("--dump-settings");
        args.push_back(dump);
        return args;
    }
    // orvabsl with its log in the folder; stderr kept apart.
    CommandRun Run(const std::string& arguments, std::string* err, const std::string& env = "")
    {
        // stderr goes to a file read back into *err. Any env prefix is a shell assignment for this
        // one command, e.g. "XDG_DATA_HOME=... ".
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run = RunShell(env + std::string(ORVABSL_EXE) + " " + arguments + " --log " +
                                        (folder_ / "log.txt") + " 2>" + errPath);
        *err = ReadFile(errPath);
        return run;
    }

    TempFolder folder_{"orva-settings-e2e-"};
};

}  // namespace

TEST_F(SettingsE2E, SettingsSurviveTheFlashThroughSaveAndRestore)
{
    // What the instrument holds before anything happens to it.
    const std::string originalDump = folder_ / "original.txt";
    {
        // Stopped at once, this untouched simulator leaves the baseline dump that the restored
        // reader must match.
        OrvasimProcess untouched(ORVASIM_EXE, SimArgs(originalDump));
        ASSERT_FALSE(untouched.Port().empty()) << untouched.Stderr();
        ASSERT_EQ(untouched.Stop(), 0);
    }
    const std::string original = ReadFile(originalDump);
    ASSERT_NE(original.find("sn=TX-555\n"), std::string::npos) << original;

    const std::string dump = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string file = folder_ / "Tallix.settings.txt";
    std::string err;

    CommandRun run = Run("settings save --port " + sim.Port() + " --file " + file, &err);
    ASSERT_EQ(run.status, 0) << run.out << err;
    const std::string archive = folder_ / "archive";
    // One save leaves exactly one copy in the "archive" folder beside the settings file.
    ASSERT_EQ(std::distance(fs::directory_iterator(archive), fs::directory_iterator()), 1);
    const fs::path copy = fs::directory_iterator(archive)->path();
    EXPECT_EQ(run.out, "saved the settings of the Tallix TX-555 to " + file + "\narchive copy: " + copy.string() +
                           "\n");
    // The archive name starts with the type, then the serial number: "TX-" plus "TX-555-".
    EXPECT_EQ(copy.filename().string().rfind("TX-TX-555-", 0), 0u);
    EXPECT_EQ(ReadFile(copy), ReadFile(file));
    // The file has CRLF lines and quoted values, and the simulator's i setting is stored as name.
    EXPECT_NE(ReadFile(file).find("\r\nname=\"LAB3\"\r\nsn=\"TX-555\"\r\n"), std::string::npos);

    // Programming the flash loses the settings.
    run = Run("flash --port " + sim.Port(), &err);
    ASSERT_EQ(run.status, 0) << run.out << err;
    // An erased reader has no serial number until one is written back.
    EXPECT_EQ(AskFirmware(sim.Port(), "get -sn\r").find("TX-"), std::string::npos);

    run = Run("settings restore --port " + sim.Port() + " --file " + file, &err);
    ASSERT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(run.out, "restored the settings of the Tallix from " + file + "\n");
    EXPECT_EQ(err, "");
    ASSERT_EQ(sim.Stop(), 0);
    // The whole dump matching the baseline means the restore brought back every setting, not just
    // the serial number.
    EXPECT_EQ(ReadFile(dump), original);

    // The archive keeps the copy; the listing names it.
    run = RunShell(std::string(ORVABSL_EXE) + " settings list --file " + file);
    EXPECT_EQ(run.status, 0);
    // "TX-TX-555-" is 10 characters, so the 16-character time column is read from the file name at
    // offset 10.
    EXPECT_EQ(run.out, "file\ttype\tserial number\ttime\n" + copy.string() + "\tTX\tTX-555\t" +
                           copy.filename().string().substr(10, 16) + "\n");
}

TEST_F(SettingsE2E, PartialSaveIsAWarningAndAMissingFileAnError)
{
    const std::string dump = folder_ / "dump.txt";
    // The sn-ok fault is expected to make the save come out partial, with exit status 3.
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump, {"--fault", "sn-ok"}));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    std::string err;
    // The default file: the build's, in the data folder.
    const std::string env = "XDG_DATA_HOME=" + (folder_ / "data") + " ";
    CommandRun run = Run("settings save --port " + sim.Port(), &err, env);
    EXPECT_EQ(run.status, 3) << run.out << err;
    // With no --file given, the file lands under XDG_DATA_HOME in Corvane/OrvaBSL.
    const std::string file = folder_ / "data/Corvane/OrvaBSL/Tallix.settings.txt";
    // rfind at position 0 is a prefix test, because the archive name goes on past "TX-nosn-".
    // Without a serial number the message names none before "to".
    EXPECT_EQ(run.out.rfind("saved the settings of the Tallix to " + file + "\narchive copy: " +
                                (folder_ / "data/Corvane/OrvaBSL/archive/TX-nosn-"),
                            0),
              0u)
        << run.out;
    EXPECT_EQ(err, "warning -35: some settings could not be read; the file holds the others\n");
    // The settings that were read still reach the file.
    EXPECT_NE(ReadFile(file).find("\r\ncontr=\"7\"\r\n"), std::string::npos);

    // A missing file fails with exit 1 and error -102. The message names both the port and the
    // file.
    run = Run("settings restore --port " + sim.Port() + " --file " + (folder_ / "none.settings.txt"), &err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(err, "orvabsl: " + sim.Port() + ": error -102: the settings file does not exist (" + (folder_ / "none.settings.txt") + ")\n");
    EXPECT_EQ(sim.Stop(), 0);
}

namespace {

// Every line of out parsed as one JSON object.
std::vector<nlohmann::json> JsonLines(const std::string& out)
{
    std::vector<nlohmann::json> objects;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Parsed without exceptions, so a bad line gives a non-object that the check reports. It
        // is still kept, so the count assertions see it.
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        objects.push_back(std::move(object));
    }
    return objects;
}

// Checks only that each key is present; the tests compare values where they matter.
void ExpectKeys(const nlohmann::json& object, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        EXPECT_TRUE(object.contains(key)) << "no \"" << key << "\" in " << object.dump();
}

}  // namespace

TEST_F(SettingsE2E, JsonOutputOfSaveRestoreAndListHoldsTheDocumentedKeys)
{
    const std::string dump = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string file = folder_ / "Tallix.settings.txt";
    std::string err;

    std::vector<std::string> archived;
    // Two saves into the same file leave two archive copies with different names, which the
    // listing below orders.
    for (int save = 0; save < 2; ++save) {
        const CommandRun run = Run("settings save --json --port " + sim.Port() + " --file " + file, &err);
        ASSERT_EQ(run.status, 0) << run.out << err;
        const std::vector<nlohmann::json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        const nlohmann::json& saved = lines[0];
        ExpectKeys(saved, {"action", "port", "file", "kind", "name", "sn", "archive", "partial"});
        EXPECT_EQ(saved["action"], "save");
        EXPECT_EQ(saved["port"], sim.Port());
        EXPECT_EQ(saved["file"], file);
        // 14 is expected although SimArgs passes no --kind.
        EXPECT_EQ(saved["kind"], 14);
        EXPECT_EQ(saved["name"], "Tallix");
        EXPECT_EQ(saved["sn"], "TX-555");
        EXPECT_EQ(saved["partial"], false);
        ASSERT_TRUE(saved["archive"].is_string());
        EXPECT_EQ(ReadFile(saved["archive"].get<std::string>()), ReadFile(file));
        archived.push_back(saved["archive"]);
    }
    EXPECT_NE(archived[0], archived[1]);

    // The archive, newest first: the second save, then the first.
    CommandRun run = RunShell(std::string(ORVABSL_EXE) + " settings list --json --file " + file);
    EXPECT_EQ(run.status, 0);
    std::vector<nlohmann::json> copies = JsonLines(run.out);
    ASSERT_EQ(copies.size(), 2u) << run.out;
    for (const nlohmann::json& copy : copies) {
        ExpectKeys(copy, {"file", "type", "sn", "time"});
        EXPECT_EQ(copy["type"], "TX");
        EXPECT_EQ(copy["sn"], "TX-555");
        // The time has the same 16 characters as in the text listing.
        EXPECT_EQ(copy["time"].get<std::string>().size(), 16u);
    }
    // Newest first: the second save is listed before the first.
    EXPECT_EQ(copies[0]["file"], archived[1]);
    EXPECT_EQ(copies[1]["file"], archived[0]);
    // An empty archive prints no object at all.
    run = RunShell(std::string(ORVABSL_EXE) + " settings list --json --file " + (folder_ / "none/x.settings.txt"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");

    // --new-sn writes a different serial number on restore, which the dump below shows.
    run = Run("settings restore --json --port " + sim.Port() + " --file " + file + " --new-sn TX-556", &err);
    ASSERT_EQ(run.status, 0) << run.out << err;
    const std::vector<nlohmann::json> restored = JsonLines(run.out);
    ASSERT_EQ(restored.size(), 1u) << run.out;
    ExpectKeys(restored[0], {"action", "port", "file", "kind", "name", "new_sn", "partial"});
    EXPECT_EQ(restored[0]["action"], "restore");
    EXPECT_EQ(restored[0]["new_sn"], "TX-556");
    EXPECT_EQ(restored[0]["partial"], false);

    // A failure is the error object, the stderr line still written.
    run = Run("settings restore --json --port " + sim.Port() + " --file " + (folder_ / "none.settings.txt"), &err);
    EXPECT_EQ(run.status, 1);
    const std::vector<nlohmann::json> failure = JsonLines(run.out);
    ASSERT_EQ(failure.size(), 1u) << run.out;
    EXPECT_EQ(failure[0]["error"], -102);
    ExpectKeys(failure[0], {"message"});
    EXPECT_NE(err.find("error -102: "), std::string::npos) << err;
    ASSERT_EQ(sim.Stop(), 0);
    // The dump exists only after Stop, which is why Stop comes first.
    EXPECT_NE(ReadFile(dump).find("sn=TX-556\n"), std::string::npos);

    // A partial save says so.
    OrvasimProcess broken(ORVASIM_EXE, SimArgs(folder_ / "broken.txt", {"--fault", "sn-ok"}));
    ASSERT_FALSE(broken.Port().empty()) << broken.Stderr();
    run = Run("settings save --json --port " + broken.Port() + " --file " + file, &err);
    EXPECT_EQ(run.status, 3) << run.out << err;
    const std::vector<nlohmann::json> partial = JsonLines(run.out);
    ASSERT_EQ(partial.size(), 1u) << run.out;
    EXPECT_EQ(partial[0]["partial"], true);
    // A serial number that could not be read comes out as JSON null.
    EXPECT_EQ(partial[0]["sn"], nullptr);
}
