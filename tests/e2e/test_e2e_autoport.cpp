// "--port auto" and "--json" of orvabsl against orvasim on real
// pseudo-terminals. The port list holds only the ports made here:
// ORVABSL_SYSFS_ROOT points the system's device list at an empty folder and
// ORVABSL_EXTRA_PORTS names the simulated ports and a bare pseudo-terminal
// that never answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "unit/serial/PtyPair.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string LinkPath(const std::string& what)
{
    return "/tmp/orvaauto" + std::to_string(::getpid()) + "-" + what;
}

// The lines of the sim's trace that tell what the host wrote.
std::vector<std::string> HostWrites(const std::string& trace)
{
    std::vector<std::string> writes;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("host sent ");
        if (at != std::string::npos) writes.push_back(line.substr(at));
    }
    return writes;
}

// Every line of out parsed as one JSON object.
std::vector<json> JsonLines(const std::string& out)
{
    std::vector<json> objects;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        json object = json::parse(line, nullptr, false);
        EXPECT_FALSE(object.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(object.is_object()) << line;
        objects.push_back(std::move(object));
    }
    return objects;
}

void ExpectKeys(const json& object, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        EXPECT_TRUE(object.contains(key)) << "no \"" << key << "\" in " << object.dump();
}

class AutoPortE2E : public ::testing::Test {
protected:
    AutoPortE2E() { fs::create_directories(noDevices_); }
    ~AutoPortE2E() override
    {
        fs::remove_all(noDevices_);
        fs::remove(log_);
        fs::remove(err_);
    }

    // Runs orvabsl with the port list made of ports; stdout in out, stderr
    // in Err().
    CommandRun Run(const std::string& ports, const std::string& arguments)
    {
        return RunShell("ORVABSL_SYSFS_ROOT='" + noDevices_.string() + "' ORVABSL_EXTRA_PORTS='" + ports + "' " +
                        ORVABSL_EXE + " " + arguments + " --log " + log_.string() + " 2>" + err_.string());
    }
    std::string Err() const { return ReadFile(err_); }

    const fs::path base_ = fs::temp_directory_path() / ("orva-auto-" + std::to_string(::getpid()));
    const fs::path noDevices_ = base_.string() + "-sysfs";
    const fs::path log_ = base_.string() + ".log";
    const fs::path err_ = base_.string() + ".err";
};

}  // namespace

TEST_F(AutoPortE2E, SensorTakesTheOneReaderAndOnlyAsksTheOthers)
{
    PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    OrvasimProcess logger(ORVASIM_EXE, {"--kind", "3", "--link", LinkPath("logger"), "--trace"});
    OrvasimProcess reader(ORVASIM_EXE,
                          {"--sensor-type", "122", "--sensor-version", "360", "--link", LinkPath("reader")});
    ASSERT_FALSE(logger.Port().empty()) << logger.Stderr();
    ASSERT_FALSE(reader.Port().empty()) << reader.Stderr();
    const std::string ports = silent.SlavePath() + ":" + LinkPath("logger") + ":" + LinkPath("reader");

    const CommandRun run = Run(ports, "sensor --port auto");
    EXPECT_EQ(run.status, 0) << run.out << Err();
    EXPECT_NE(run.out.find("identification: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("type: 122\n"), std::string::npos) << run.out;
    EXPECT_EQ(Err(), "orvabsl: --port auto: Tallix (\"TX 1.73\") on " + LinkPath("reader") + "\n");

    // The ports not taken heard the identification and, where nothing
    // answered, the loader's carriage return; nothing else.
    const std::string heard = silent.Receive(100);
    EXPECT_NE(heard.find("get -ver\r"), std::string::npos);
    std::string rest = heard;
    for (std::size_t at; (at = rest.find("get -ver\r")) != std::string::npos;) rest.erase(at, 9);
    EXPECT_EQ(rest.find_first_not_of('\r'), std::string::npos) << "the silent port heard: " << heard;
    logger.Stop();
    EXPECT_EQ(HostWrites(logger.Stderr()), std::vector<std::string>{"host sent \"get -ver\\r\""}) << logger.Stderr();
}

TEST_F(AutoPortE2E, TwoReadersAreRefusedWithWhatEachPortAnswered)
{
    PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    OrvasimProcess first(ORVASIM_EXE, {"--link", LinkPath("first")});
    OrvasimProcess logger(ORVASIM_EXE, {"--kind", "3", "--link", LinkPath("logger")});
    OrvasimProcess second(ORVASIM_EXE, {"--link", LinkPath("second")});
    ASSERT_FALSE(second.Port().empty()) << second.Stderr();
    const std::string ports =
        LinkPath("first") + ":" + silent.SlavePath() + ":" + LinkPath("logger") + ":" + LinkPath("second");

    CommandRun run = Run(ports, "sensor --port auto");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Err(), "orvabsl: error -151: more than one port answered as a reader; choose one with --port:\n  " +
                         LinkPath("first") + ": Tallix (\"TX 1.73\")\n  " + LinkPath("second") +
                         ": Tallix (\"TX 1.73\")\n");

    // In --json mode the error is an object on stdout, with every port's
    // answer.
    run = Run(ports, "identify --port auto --json");
    EXPECT_EQ(run.status, 1);
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectKeys(lines[0], {"error", "message", "ports"});
    EXPECT_EQ(lines[0]["error"], -151);
    ASSERT_EQ(lines[0]["ports"].size(), 4u);
    const std::vector<std::string> answers = {"instrument", "silence", "instrument", "instrument"};
    const std::vector<int> kinds = {14, 0, 3, 14};
    for (std::size_t i = 0; i < 4; ++i) {
        ExpectKeys(lines[0]["ports"][i], {"port", "answer", "taken", "detail"});
        EXPECT_EQ(lines[0]["ports"][i]["answer"], answers[i]);
        EXPECT_EQ(lines[0]["ports"][i]["taken"], answers[i] == "instrument");  // any instrument for identify
        if (kinds[i] != 0) {
            EXPECT_EQ(lines[0]["ports"][i]["kind"], kinds[i]);
        }
    }
    EXPECT_NE(Err().find("error -151: "), std::string::npos) << Err();

    // flash looks for the image's kind: the logger is none, the readers two.
    run = Run(silent.SlavePath() + ":" + LinkPath("logger"), "flash --port auto");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Err(), "orvabsl: error -150: no port answered as a Tallix:\n  " + silent.SlavePath() + ": silence\n  " +
                         LinkPath("logger") + ": Kelox (\"KELOX 1.73\")\n");
}

TEST_F(AutoPortE2E, JsonOutputOfEveryCommandHoldsTheDocumentedKeys)
{
    OrvasimProcess reader(ORVASIM_EXE,
                          {"--sensor-type", "122", "--sensor-version", "360", "--link", LinkPath("json")});
    OrvasimProcess inLoader(ORVASIM_EXE, {"--start", "loader-waiting", "--link", LinkPath("loader")});
    ASSERT_FALSE(reader.Port().empty()) << reader.Stderr();
    ASSERT_FALSE(inLoader.Port().empty()) << inLoader.Stderr();
    const std::string port = LinkPath("json");
    const std::string ports = port + ":" + LinkPath("loader");

    CommandRun run = Run(ports, "ports --json");
    EXPECT_EQ(run.status, 0) << Err();
    std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const json& line : lines) ExpectKeys(line, {"port", "label", "busy"});
    EXPECT_EQ(lines[0]["port"], port);
    EXPECT_EQ(lines[0]["busy"], false);

    run = Run(ports, "identify --json --port " + port);
    EXPECT_EQ(run.status, 0) << Err();
    lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectKeys(lines[0], {"port", "kind", "name", "version", "version_text", "firmware", "capabilities"});
    EXPECT_EQ(lines[0]["version_text"], "TX 1.73");
    EXPECT_EQ(lines[0]["version"], 173);

    run = Run(ports, "info --json --port " + port);
    EXPECT_EQ(run.status, 0) << Err();
    lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectKeys(lines[0],
               {"port", "kind", "name", "version", "version_text", "updatable", "hardware_revision", "battery"});
    EXPECT_EQ(lines[0]["kind"], 14);
    EXPECT_EQ(lines[0]["updatable"], true);
    EXPECT_EQ(lines[0]["hardware_revision"], "C");
    EXPECT_EQ(lines[0]["battery"], 87);

    run = Run(ports, "info --json --port " + LinkPath("loader"));
    EXPECT_EQ(run.status, 0) << Err();
    lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0], json({{"port", LinkPath("loader")}, {"loader", "waiting"}}));

    run = Run(ports, "sensor --json --port " + port);
    EXPECT_EQ(run.status, 0) << Err();
    lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectKeys(lines[0], {"port", "identification", "address", "type", "sensor_version", "sn", "calibration",
                          "calibration2"});
    EXPECT_EQ(lines[0]["type"], 122);
    EXPECT_EQ(lines[0]["sensor_version"], 360);

    // A failure: the object on stdout, the usual line on stderr, status 1.
    run = Run(ports, "identify --json --port " + base_.string() + "-missing");
    EXPECT_EQ(run.status, 1);
    lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0], json({{"error", -2}, {"message", "the port could not be opened: no such file or directory"}}));
    // The error names the port it happened on.
    EXPECT_EQ(Err(), "orvabsl: " + base_.string() + "-missing: error -2: the port could not be opened: no such file or "
                     "directory\n");
}

TEST_F(AutoPortE2E, SettingsSaveTakesTheOneInstrumentThatAnswers)
{
    PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    OrvasimProcess reader(ORVASIM_EXE, {"--set", "sn=TX-AUTO", "--link", LinkPath("reader")});
    ASSERT_FALSE(reader.Port().empty()) << reader.Stderr();
    // The archive copy goes beside the file: a folder of the test's own.
    const fs::path folder = base_.string() + "-settings";
    const fs::path file = folder / "Tallix.settings.txt";
    fs::create_directories(folder);
    const CommandRun run = Run(silent.SlavePath() + ":" + LinkPath("reader"),
                               "settings save --port auto --file " + file.string());
    EXPECT_EQ(run.status, 0) << run.out << Err();
    EXPECT_EQ(Err(), "orvabsl: --port auto: Tallix (\"TX 1.73\") on " + LinkPath("reader") + "\n");
    EXPECT_NE(ReadFile(file).find("sn=\"TX-AUTO\""), std::string::npos) << ReadFile(file);
    EXPECT_FALSE(fs::is_empty(folder / "archive"));
    fs::remove_all(folder);
}

// A settings file is for one kind: the save looks only for an instrument of
// this build's kind, so a logger on the list is asked and passed over.
TEST_F(AutoPortE2E, SettingsSaveSkipsAnInstrumentOfAnotherKind)
{
    OrvasimProcess logger(ORVASIM_EXE, {"--kind", "3", "--link", LinkPath("logger")});
    OrvasimProcess reader(ORVASIM_EXE, {"--set", "sn=TX-KIND", "--link", LinkPath("reader")});
    ASSERT_FALSE(logger.Port().empty()) << logger.Stderr();
    ASSERT_FALSE(reader.Port().empty()) << reader.Stderr();
    const fs::path folder = base_.string() + "-kind";
    const fs::path file = folder / "Tallix.settings.txt";
    fs::create_directories(folder);
    const std::string ports = LinkPath("logger") + ":" + LinkPath("reader");

    CommandRun run = Run(ports, "settings save --port auto --file " + file.string());
    EXPECT_EQ(run.status, 0) << run.out << Err();
    EXPECT_EQ(Err(), "orvabsl: --port auto: Tallix (\"TX 1.73\") on " + LinkPath("reader") + "\n");
    EXPECT_NE(ReadFile(file).find("sn=\"TX-KIND\""), std::string::npos) << ReadFile(file);

    // The logger alone is no instrument to save for this build: nothing is
    // saved, and the answer names what the logger is.
    fs::remove(file);
    run = Run(LinkPath("logger"), "settings save --file " + file.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Err(), "orvabsl: error -150: no port answered as a Tallix:\n  " + LinkPath("logger") +
                         ": Kelox (\"KELOX 1.73\")\n");
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(folder);
    EXPECT_EQ(reader.Stop(), 0);
}

// The commands that only read look for the instrument when no port is
// named, as with --port auto; the ones that write into it insist on a port.
TEST_F(AutoPortE2E, ReadingCommandsWithoutAPortLookForTheInstrument)
{
    OrvasimProcess reader(ORVASIM_EXE, {"--sensor-type", "122", "--sensor-version", "360", "--link", LinkPath("reader")});
    ASSERT_FALSE(reader.Port().empty()) << reader.Stderr();
    const fs::path folder = base_.string() + "-noport";
    fs::create_directories(folder);
    struct Case {
        std::string arguments;
        std::string out;  // a line of what it prints
    };
    const Case cases[] = {
        {"identify", "version text: TX 1.73\n"},
        {"info", "version text: TX 1.73\n"},
        {"sensor", "sensor version: 360\n"},
        {"settings save --file " + (folder / "Tallix.settings.txt").string(), "saved the settings of the Tallix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandRun run = Run(LinkPath("reader"), c.arguments);
        EXPECT_EQ(run.status, 0) << run.out << Err();
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(Err(), "orvabsl: --port auto: Tallix (\"TX 1.73\") on " + LinkPath("reader") + "\n");
    }
    for (const char* writing : {"update", "flash", "settings restore", "logger-settings"}) {
        SCOPED_TRACE(writing);
        const CommandRun run = Run(LinkPath("reader"), writing);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Err().rfind("orvabsl: " + std::string(writing) + ": option --port is required\n", 0), 0u) << Err();
    }
    fs::remove_all(folder);
    EXPECT_EQ(reader.Stop(), 0);
}

// update --port auto with a logger and an older reader attached: the reader,
// the one instrument of the firmware's kind, is updated; the logger is only
// asked what it is.
TEST_F(AutoPortE2E, UpdateTakesTheReaderBesideALogger)
{
    OrvasimProcess logger(ORVASIM_EXE, {"--kind", "3", "--link", LinkPath("ulogger"), "--trace"});
    ASSERT_FALSE(logger.Port().empty()) << logger.Stderr();
    OrvasimProcess reader(ORVASIM_EXE, {"--version", "170", "--set", "sn=TX-AUTO2", "--link", LinkPath("ureader")});
    ASSERT_FALSE(reader.Port().empty()) << reader.Stderr();
    // The updater's data folder (settings file, history) is the test's own.
    const fs::path data = base_.string() + "-data";
    const CommandRun run = RunShell("XDG_DATA_HOME='" + data.string() + "' ORVABSL_SYSFS_ROOT='" + noDevices_.string() +
                                    "' ORVABSL_EXTRA_PORTS='" + LinkPath("ulogger") + ":" + LinkPath("ureader") + "' " +
                                    ORVABSL_EXE + " update --port auto --yes --json --log " + log_.string() + " 2>" +
                                    err_.string() + " </dev/null");
    fs::remove_all(data);
    EXPECT_EQ(run.status, 0) << run.out << Err();
    EXPECT_NE(Err().find("orvabsl: --port auto: Tallix (\"TX 1.70\") on " + LinkPath("ureader")), std::string::npos)
        << Err();
    const std::vector<json> events = JsonLines(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["result"], "ok");
    EXPECT_EQ(events.back()["old_version"], 170);
    EXPECT_EQ(events.back()["new_version"], 173);
    EXPECT_EQ(events.back()["port"], LinkPath("ureader"));
    ASSERT_EQ(logger.Stop(), 0);
    for (const std::string& write : HostWrites(logger.Stderr()))
        EXPECT_EQ(write.find("boot"), std::string::npos) << write;
    ASSERT_EQ(reader.Stop(), 0);
}
