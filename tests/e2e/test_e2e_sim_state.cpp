// orvasim --state: the instrument's whole state kept on the disk, so that
// orvasim killed and started again is an instrument whose power was cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/AskFirmware.h"
#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

// What the instrument answers a carriage return within half a second.
std::string AskLoader(const std::string& port)
{
    OrvaSerial channel(nullptr);
    if (channel.OSOpen(port.c_str(), 57600) != 1) return "(port not opened)";
    unsigned written = 0;
    channel.OSWrite("\r", 1, &written);
    channel.OSWait(500, '$');
    char buffer[64];
    unsigned size = 0;
    channel.OSRead(buffer, sizeof buffer, &size);
    channel.OSClose();
    return std::string(buffer, size);
}

class SimState : public ::testing::Test {
protected:
    CommandRun Orvabsl(const std::string& args)
    {
        return RunShell("XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " " + args + " --log " +
                        (folder_ / "log.txt") + " </dev/null 2>&1");
    }

    TempFolder folder_{"orva-sim-state-"};
};

// The update is stopped in the transfer by a cable that stays out (the
// loader has written the first 40 frames of the image); then the power goes.
TEST_F(SimState, APowerCutInTheTransferLeavesTheLoaderWaitingWithTheFlashAsItWas)
{
    const std::vector<std::string> cut = {"--version", "170", "--set", "contr=17", "--pull-at", "W:40",
                                          "--pull-for", "1000"};
    // The same update against an instrument that is not cut: its flash, as
    // it stands when the update has given up, is the reference.
    const std::string reference = folder_ / "reference.bin";
    {
        std::vector<std::string> args = cut;
        args.insert(args.end(), {"--link", folder_ / "ref-port", "--dump-flash", reference});
        OrvasimProcess sim(ORVASIM_EXE, args);
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        const CommandRun run = Orvabsl("update --port " + (folder_ / "ref-port") + " --yes");
        ASSERT_EQ(run.status, 1) << run.out;
        ASSERT_EQ(sim.Stop(), 0) << sim.Stderr();
    }
    const std::string written = ReadFile(reference);
    ASSERT_EQ(written.size(), 0x100000u);
    ASSERT_NE(std::count(written.begin(), written.end(), '\xFF'), static_cast<long>(written.size()))
        << "the loader wrote nothing";

    const std::string state = folder_ / "state";
    {
        std::vector<std::string> args = cut;
        args.insert(args.end(), {"--link", folder_ / "port", "--state", state});
        OrvasimProcess sim(ORVASIM_EXE, args);
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        const CommandRun run = Orvabsl("update --port " + (folder_ / "port") + " --yes");
        ASSERT_EQ(run.status, 1) << run.out;
        sim.Kill();
    }
    // Power again: no fault now, presets that must not apply, and the flash
    // dumped when it stops.
    const std::string after = folder_ / "after.bin";
    OrvasimProcess sim(ORVASIM_EXE, {"--version", "170", "--set", "contr=99", "--link", folder_ / "port", "--state",
                                     state, "--dump-flash", after});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    // A bare carriage return: the waiting loader answers its prompt "$",
    // a firmware would answer ">".
    EXPECT_EQ(AskLoader(folder_ / "port"), "$");
    ASSERT_EQ(sim.Stop(), 0) << sim.Stderr();
    EXPECT_TRUE(ReadFile(after) == written) << "the flash is not as the cut left it";
}

// Settings changed over the line, then the power goes: the instrument comes
// back in its firmware holding them.
TEST_F(SimState, APowerCutInTheFirmwareKeepsTheSettings)
{
    const std::string state = folder_ / "state";
    {
        OrvasimProcess sim(ORVASIM_EXE, {"--set", "sn=TX-4711", "--set", "contr=17", "--link", folder_ / "port",
                                         "--state", state});
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        ASSERT_NE(AskFirmware(folder_ / "port", "set -contr 42\r").find("OK"), std::string::npos);
        ASSERT_NE(AskFirmware(folder_ / "port", "set -cal 3 XY30 1.5 -0.25\r").find("OK"), std::string::npos);
        sim.Kill();
    }
    const std::string dump = folder_ / "dump.txt";
    OrvasimProcess sim(ORVASIM_EXE,
                       {"--set", "contr=5", "--link", folder_ / "port", "--state", state, "--dump-settings", dump});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    EXPECT_NE(AskFirmware(folder_ / "port", "get -ver\r").find("TX 1.73"), std::string::npos);
    EXPECT_NE(AskFirmware(folder_ / "port", "get -contr\r").find("42"), std::string::npos);
    ASSERT_EQ(sim.Stop(), 0) << sim.Stderr();
    const std::string settings = ReadFile(dump);
    EXPECT_NE(settings.find("\ncontr=42\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\ncal3=XY30 1.5 -0.25\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\nsn=TX-4711\n"), std::string::npos) << settings;
}

}  // namespace
