// orvabsl update with several ports against simulated readers on real
// pseudo-terminals, each with older firmware and settings of its own: they
// are updated side by side, each keeps its own settings through a settings
// file of its port's own, and a pulled cable on one leaves the others
// updated. The port list holds only the ports made here (ORVABSL_SYSFS_ROOT
// at an empty folder, ORVABSL_EXTRA_PORTS naming them); XDG_DATA_HOME keeps
// the settings files and archive in the test's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The index of the first line that is text, or -1.
int IndexOf(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == text) return static_cast<int>(i);
    return -1;
}

// The row of the summary table for a port: its columns split at runs of
// blanks (the result column may hold single blanks: "failed (error -21)").
std::vector<std::string> SummaryRow(const std::string& out, const std::string& port)
{
    for (const std::string& line : Lines(out)) {
        if (line.rfind(port + " ", 0) != 0) continue;
        std::vector<std::string> columns;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t gap = line.find("  ", at);
            const std::string column = line.substr(at, gap == std::string::npos ? std::string::npos : gap - at);
            if (!column.empty()) columns.push_back(column.substr(column.find_first_not_of(' ')));
            if (gap == std::string::npos) break;
            at = line.find_first_not_of(' ', gap);
        }
        return columns;
    }
    return {};
}

void ExpectKeys(const json& object, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        EXPECT_TRUE(object.contains(key)) << "no \"" << key << "\" in " << object.dump();
}

class ParallelE2E : public ::testing::Test {
protected:
    ParallelE2E() { fs::create_directories(folder_ / "nodevices"); }

    std::string Link(int n) const { return folder_ / ("r" + std::to_string(n)); }
    std::string Dump(int n) const { return folder_ / ("after" + std::to_string(n) + ".txt"); }
    std::string DataFolder() const { return folder_ / "data/Corvane/OrvaBSL"; }
    // A link in a folder of the test's: its base name and a hash of its
    // path ("Tallix.r3~1a2b3c4d.settings.txt"), so that no other port's
    // file has its name.
    std::string PortSettingsFile(int n) const
    {
        const std::string prefix = "Tallix.r" + std::to_string(n) + "~";
        if (fs::exists(DataFolder()))
            for (const auto& entry : fs::directory_iterator(DataFolder())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 8 + 13 &&
                    name.compare(name.size() - 13, 13, ".settings.txt") == 0)
                    return entry.path().string();
            }
        return DataFolder() + "/" + prefix + "(none).settings.txt";
    }

    // Reader n: firmware 1.70 (or version), serial number TX-10n, contrast n,
    // name LABn and a calibration of its own.
    std::vector<std::string> SimArgs(int n, const std::string& dump, std::vector<std::string> more = {},
                                     const std::string& version = "170") const
    {
        const std::string k = std::to_string(n);
        std::vector<std::string> args = {"--version", version, "--set", "sn=TX-10" + k, "--set", "contr=" + k,
                                         "--set", "i=LAB" + k, "--set", "cal3=XY" + k + " 1.0 0.0",
                                         "--dump-settings", dump, "--link", Link(n)};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The settings reader n holds before any update.
    std::string Original(int n)
    {
        const std::string dump = folder_ / ("original" + std::to_string(n) + ".txt");
        OrvasimProcess sim(ORVASIM_EXE, SimArgs(n, dump));
        EXPECT_FALSE(sim.Port().empty()) << sim.Stderr();
        EXPECT_EQ(sim.Stop(), 0);
        return ReadFile(dump);
    }

    void StartReader(int n, std::vector<std::string> more = {}, const std::string& version = "170")
    {
        original_[n] = Original(n);
        ASSERT_NE(original_[n].find("sn=TX-10" + std::to_string(n) + "\n"), std::string::npos) << original_[n];
        sims_[n] = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(n, Dump(n), std::move(more), version));
        ASSERT_FALSE(sims_[n]->Port().empty()) << sims_[n]->Stderr();
    }

    // Stops reader n and expects it to hold the settings it had before.
    void ExpectOwnSettingsKept(int n)
    {
        ASSERT_EQ(sims_[n]->Stop(), 0);
        const std::string after = ReadFile(Dump(n));
        EXPECT_EQ(after, original_[n]) << "reader " << n;
        EXPECT_NE(after.find("contr=" + std::to_string(n) + "\n"), std::string::npos) << after;
    }

    // orvabsl with the port list made of ports; stdout in out, stderr in err_.
    CommandRun Run(const std::string& ports, const std::string& arguments)
    {
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run =
            RunShell("ORVABSL_SYSFS_ROOT='" + (folder_ / "nodevices") + "' ORVABSL_EXTRA_PORTS='" + ports +
                     "' XDG_DATA_HOME='" + (folder_ / "data") + "' " + ORVABSL_EXE + " " + arguments +
                     " --log " + (folder_ / "log.txt") + " </dev/null 2>" + errPath);
        err_ = ReadFile(errPath);
        return run;
    }

    TempFolder folder_{"orva-parallel-e2e-"};
    std::map<int, std::string> original_;
    std::map<int, std::unique_ptr<OrvasimProcess>> sims_;
    std::string err_;
};

TEST_F(ParallelE2E, FourReadersAreUpdatedAtOnceAndAPulledCableOnOneLeavesTheOthersUpdated)
{
    for (int n : {1, 2, 4}) StartReader(n);
    StartReader(3, {"--pull-cable", "300"});
    // A logger on the list is not of the firmware's kind: --port all leaves it.
    OrvasimProcess logger(ORVASIM_EXE, {"--kind", "3", "--link", folder_ / "logger"});
    ASSERT_FALSE(logger.Port().empty());
    const std::string ports = Link(1) + ":" + Link(2) + ":" + (folder_ / "logger") + ":" + Link(3) + ":" + Link(4);

    const CommandRun run = Run(ports, "update --port all");
    EXPECT_EQ(run.status, 1) << run.out << err_;
    for (int n : {1, 2, 3, 4})
        EXPECT_NE(err_.find("orvabsl: --port all: Tallix (\"TX 1.70\") on " + Link(n) + "\n"), std::string::npos)
            << err_;
    EXPECT_EQ(err_.find("logger"), std::string::npos) << err_;

    // Every line of stdout comes from one of the readers until the table.
    const std::vector<std::string> lines = Lines(run.out);
    const int table = IndexOf(lines, "");
    ASSERT_GT(table, 0) << run.out;
    for (int i = 0; i < table; ++i) EXPECT_EQ(lines[i].rfind("[r", 0), 0u) << lines[i];
    // The readers are worked at once: all four had been connected to before
    // any of them was done.
    int firstDone = static_cast<int>(lines.size());
    for (int i = 0; i < table; ++i)
        if (lines[i].find("] Successfully updated firmware in ") != std::string::npos) firstDone = std::min(firstDone, i);
    for (int n : {1, 2, 3, 4}) {
        const int connecting = IndexOf(lines, "[r" + std::to_string(n) + "] Connecting to Tallix...");
        EXPECT_GE(connecting, 0) << n;
        EXPECT_LT(connecting, firstDone) << n;
    }
    for (int n : {1, 2, 4}) {
        bool done = false;
        for (const std::string& line : lines)
            done = done || line.rfind("[r" + std::to_string(n) + "] Successfully updated firmware in ", 0) == 0;
        EXPECT_TRUE(done) << n << "\n" << run.out;
    }
    EXPECT_EQ(run.out.find("[r3] Successfully"), std::string::npos);
    EXPECT_NE(err_.find("[r3] Firmware Upload Error:\n[r3] The Tallix Firmware Updater encountered an error working "
                        "with your Tallix.\n"),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("\n[r3] orvabsl: " + Link(3) + ": error -"), std::string::npos) << err_;

    // The table: port, serial number, old and new version, result, seconds.
    EXPECT_EQ(lines[table + 1].rfind("port  ", 0), 0u) << run.out;
    for (int n : {1, 2, 4}) {
        const std::vector<std::string> row = SummaryRow(run.out, "r" + std::to_string(n));
        ASSERT_EQ(row.size(), 6u) << run.out;
        EXPECT_EQ(row[1], "TX-10" + std::to_string(n));
        EXPECT_EQ(row[2], "1.70");
        EXPECT_EQ(row[3], "1.73");
        EXPECT_EQ(row[4], "ok");
        EXPECT_GT(std::stod(row[5]), 0.0);
    }
    const std::vector<std::string> cut = SummaryRow(run.out, "r3");
    ASSERT_EQ(cut.size(), 6u) << run.out;
    EXPECT_EQ(cut[1], "TX-103");
    EXPECT_EQ(cut[2], "1.70");
    EXPECT_EQ(cut[3], "-");
    EXPECT_EQ(cut[4].rfind("failed (error -", 0), 0u) << cut[4];
    EXPECT_EQ(lines.back().rfind("Updated 3 of 4 instruments in ", 0), 0u) << run.out;

    // Each kept its settings in a file of its port's own until it was
    // updated; the window's file was never used. Each save is archived.
    for (int n : {1, 2, 4}) EXPECT_FALSE(fs::exists(PortSettingsFile(n))) << n;
    EXPECT_NE(ReadFile(PortSettingsFile(3)).find("sn=\"TX-103\""), std::string::npos);
    EXPECT_FALSE(fs::exists(DataFolder() + "/Tallix.settings.txt"));
    std::set<std::string> archived;
    for (const auto& entry : fs::directory_iterator(DataFolder() + "/archive"))
        archived.insert(entry.path().filename().string().substr(0, 9));
    EXPECT_EQ(archived, (std::set<std::string>{"TX-TX-101", "TX-TX-102", "TX-TX-103", "TX-TX-104"}));
    for (int n : {1, 2, 4}) ExpectOwnSettingsKept(n);

    // The reader left in its loader is finished by an update of its port
    // alone with the port's settings file.
    const CommandRun again = Run(Link(3), "update --port " + Link(3) + " --per-port-settings");
    EXPECT_EQ(again.status, 0) << again.out << err_;
    EXPECT_EQ(again.out.find("Saving settings"), std::string::npos) << again.out;
    EXPECT_FALSE(fs::exists(PortSettingsFile(3)));
    ExpectOwnSettingsKept(3);
}

TEST_F(ParallelE2E, TwoReadersInJsonEachEventNamesItsPortAndTheSummaryHoldsTheKeys)
{
    StartReader(1);
    // Newer firmware than the updater's: the question is answered by --yes.
    StartReader(2, {}, "174");

    const CommandRun run = Run(Link(1) + ":" + Link(2), "update --port " + Link(1) + " --port " + Link(2) + " --yes --json");
    EXPECT_EQ(run.status, 0) << run.out << err_;
    std::map<std::string, std::vector<json>> byEvent;
    for (const std::string& line : Lines(run.out)) {
        const json object = json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << "not a JSON object: " << line;
        ASSERT_TRUE(object.contains("event")) << line;
        byEvent[object["event"].get<std::string>()].push_back(object);
    }
    const std::set<std::string> ports = {Link(1), Link(2)};
    for (const char* event : {"status", "progress", "question", "result"}) {
        ASSERT_FALSE(byEvent[event].empty()) << event << "\n" << run.out;
        for (const json& object : byEvent[event]) {
            ExpectKeys(object, {"port"});
            EXPECT_EQ(ports.count(object.value("port", "")), 1u) << object.dump();
        }
    }
    for (const json& object : byEvent["status"]) ExpectKeys(object, {"text"});
    for (const json& object : byEvent["progress"]) ExpectKeys(object, {"percent", "step"});
    ASSERT_EQ(byEvent["question"].size(), 1u);
    const json& question = byEvent["question"][0];
    EXPECT_EQ(question["port"], Link(2));
    EXPECT_EQ(question["title"], "Newer Firmware");
    EXPECT_EQ(question["answer"], "ok");
    ExpectKeys(question, {"message"});

    ASSERT_EQ(byEvent["result"].size(), 2u);
    for (const json& result : byEvent["result"]) {
        ExpectKeys(result, {"result", "sn", "old_version", "old_version_text", "new_version", "new_version_text",
                            "seconds", "settings_file"});
        EXPECT_EQ(result["result"], "ok");
        EXPECT_EQ(result["new_version"], 173);
        EXPECT_EQ(result["new_version_text"], "TX 1.73");
        const bool first = result["port"] == Link(1);
        EXPECT_EQ(result["sn"], first ? "TX-101" : "TX-102");
        EXPECT_EQ(result["old_version"], first ? 170 : 174);
        EXPECT_EQ(result["old_version_text"], first ? "TX 1.70" : "TX 1.74");
        // The settings file was the update's own and is gone with its success:
        // a result names a file only while it is there.
        EXPECT_EQ(result["settings_file"], nullptr);
        EXPECT_FALSE(std::filesystem::exists(first ? PortSettingsFile(1) : PortSettingsFile(2)));
    }
    ASSERT_EQ(byEvent["summary"].size(), 2u);
    for (const json& summary : byEvent["summary"]) {
        ExpectKeys(summary, {"port", "sn", "old_version", "old_version_text", "new_version", "new_version_text",
                             "result", "error", "ok", "seconds"});
        EXPECT_EQ(summary["ok"], true);
        EXPECT_EQ(summary["error"], nullptr);
    }
    ASSERT_EQ(byEvent["total"].size(), 1u);
    EXPECT_EQ(byEvent["total"][0]["instruments"], 2);
    EXPECT_EQ(byEvent["total"][0]["updated"], 2);
    ExpectKeys(byEvent["total"][0], {"seconds"});
    // Nothing but the events on stdout; the boxes (the question) on stderr.
    EXPECT_NE(err_.find("[r2] Newer Firmware:\n"), std::string::npos) << err_;
    for (int n : {1, 2}) ExpectOwnSettingsKept(n);
}

TEST_F(ParallelE2E, AnUpdateThatCannotStartIsReportedInJsonWithABoxAndItsResult)
{
    // Another kind on the port: refused at the first connection, before
    // anything is changed; no flashing.
    OrvasimProcess other(ORVASIM_EXE, {"--kind", "7", "--link", Link(1)});
    ASSERT_FALSE(other.Port().empty());
    const CommandRun run = Run(Link(1), "update --port " + Link(1) + " --json");
    EXPECT_EQ(run.status, 1);
    std::vector<json> events;
    for (const std::string& line : Lines(run.out)) {
        events.push_back(json::parse(line, nullptr, false));
        ASSERT_TRUE(events.back().is_object()) << line;
        EXPECT_EQ(events.back()["port"], Link(1)) << line;
    }
    ASSERT_GE(events.size(), 2u);
    std::vector<json> boxes;
    for (const json& event : events)
        if (event["event"] == "box") boxes.push_back(event);
    ASSERT_EQ(boxes.size(), 1u) << run.out;
    const json& box = boxes[0];
    EXPECT_EQ(box["title"], "Wrong Device");
    EXPECT_EQ(box["type"], "error");
    ExpectKeys(box, {"message"});
    const json& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["result"], "failed");
    EXPECT_EQ(result["error"], -121);
    EXPECT_EQ(result["new_version"], nullptr);
    ExpectKeys(result, {"message", "sn", "old_version", "seconds", "settings_file"});
}

// A reader that runs the firmware already is left alone and counted apart
// from the readers updated: "current" in the table, the total line and the
// JSON total. Nothing is flashed, so it is quick.
TEST_F(ParallelE2E, AReaderRunningTheFirmwareIsCountedCurrentNotUpdated)
{
    StartReader(1, {}, "173");
    CommandRun run = Run(Link(1), "update --port all");
    EXPECT_EQ(run.status, 0) << run.out << err_;
    EXPECT_EQ(SummaryRow(run.out, "r1").at(4), "current") << run.out;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Updated 0 of 1 instruments; 1 current; in ", 0), 0u) << run.out;

    run = Run(Link(1), "update --port all --json");
    EXPECT_EQ(run.status, 0) << run.out << err_;
    json total;
    for (const std::string& line : Lines(run.out)) {
        const json object = json::parse(line, nullptr, false);
        if (object.is_object() && object.value("event", "") == "total") total = object;
    }
    ASSERT_TRUE(total.is_object()) << run.out;
    EXPECT_EQ(total["instruments"], 1);
    EXPECT_EQ(total["updated"], 0);
    EXPECT_EQ(total["current"], 1);
    ExpectOwnSettingsKept(1);
}

TEST_F(ParallelE2E, PortsThatCannotBeUpdatedSideBySideAreRefused)
{
    CommandRun run = Run("", "update --port all --port " + Link(1));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(err_.find("--port all takes no other --port"), std::string::npos) << err_;
    run = Run("", "update --port " + Link(1) + " --port " + Link(2) + " --factory --new-sn TX-1");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(err_.find("--new-sn gives one instrument a serial number"), std::string::npos) << err_;
    run = Run("", "update --port /dev/ttyUSB0 --port /dev/ttyUSB0");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(err_.find("error -11: \"/dev/ttyUSB0\" is the port \"/dev/ttyUSB0\" again"), std::string::npos) << err_;
    // No instrument on the list: --port all finds none.
    run = Run("", "update --port all --json");
    EXPECT_EQ(run.status, 1);
    const json error = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(error.is_object()) << run.out;
    EXPECT_EQ(error["error"], -150);
}

}  // namespace
