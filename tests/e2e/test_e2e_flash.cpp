// orvabsl flash against orvasim on a real pseudo-terminal: the simulated
// flash ends up equal to the image and the new firmware checks good; a
// cable pulled in the middle of the transfer ends with an error, and the
// next flash finds the loader active and finishes the job; an instrument of
// another kind is refused unless forced; Ctrl-C stops before the next step.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/AskFirmware.h"
#include "e2e/OrvasimProcess.h"
#include "loader/BuiltInImage.h"
#include "serial/OrvaSerial.h"
#include "support/FileText.h"
#include "support/FirmwareImage.h"

namespace fs = std::filesystem;

namespace {

// The 1 MiB the built-in image makes of erased flash: its segments and its
// vectors, 0xFF everywhere else.
std::string ExpectedFlash()
{
    const std::vector<std::uint8_t> memory =
        ProgrammedFlash(std::string(kBuiltInImage.text, kBuiltInImage.textStorage), kBuiltInImage.vectors, 0x100000);
    return std::string(memory.begin(), memory.end());
}

class FlashE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = fs::temp_directory_path() / ("orva-flash-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    struct Flash {
        CommandRun run;
        std::string err;
        double seconds;
    };
    // Runs orvabsl flash; through script(1) when it should see a terminal.
    Flash RunFlash(const std::string& port, bool terminal = false, const std::string& options = "")
    {
        const std::string err = (base_ / "err.txt").string();
        std::string command =
            std::string(ORVABSL_EXE) + " flash --port " + port + " --log " + Log().string() + options;
        if (terminal) command = "script -qec '" + command + "' /dev/null";
        const auto start = std::chrono::steady_clock::now();
        Flash flash{RunCommand("(" + command + " 2>" + err + ")"), ReadFile(err), 0};
        flash.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::testing::Test::RecordProperty("flash_seconds", std::to_string(flash.seconds));
        return flash;
    }
    // Runs orvabsl flash and presses Ctrl-C (SIGINT) as soon as its log
    // holds the given piece.
    Flash InterruptFlash(const std::string& port, const std::string& logPiece)
    {
        const fs::path out = base_ / "out.txt";
        const fs::path err = base_ / "err.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, STDOUT_FILENO);
            ::dup2(e, STDERR_FILENO);
            const std::string log = Log().string();
            ::execl(ORVABSL_EXE, ORVABSL_EXE, "flash", "--port", port.c_str(), "--log", log.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        bool interrupted = false;
        for (int i = 0; i < 3000 && !interrupted; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            if (ReadFile(Log()).find(logPiece) != std::string::npos) {
                ::kill(pid, SIGINT);
                interrupted = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (interrupted) ::waitpid(pid, &status, 0);
        EXPECT_TRUE(interrupted) << "the log never held \"" << logPiece << "\"";
        return Flash{CommandRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out)}, ReadFile(err), 0};
    }
    fs::path Log() const { return base_ / "log.txt"; }
    fs::path Dump() const { return base_ / "flash.bin"; }

    fs::path base_;
};

}  // namespace

TEST_F(FlashE2E, TheFlashEqualsTheImageAndTheFirmwareChecksGood)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--dump-flash", Dump().string()});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const Flash flash = RunFlash(sim.Port(), true);
    EXPECT_EQ(flash.run.status, 0) << flash.run.out << flash.err;
    EXPECT_EQ(flash.err, "");
    // Each step on a line of its own; the erase and the transfer counted on
    // a bar redrawn in place; then the result on a line of its own.
    const std::string& out = flash.run.out;
    EXPECT_TRUE(out.find("\nwriting the firmware\r\n") != std::string::npos ||
                out.find("\nwriting the firmware\n") != std::string::npos)
        << out;
    EXPECT_NE(out.find("\r[#"), std::string::npos) << out;
    EXPECT_NE(out.find("/202084 bytes "), std::string::npos) << out;
    EXPECT_NE(out.find(" segments "), std::string::npos) << out;
    EXPECT_NE(flash.run.out.find("flashed 202084 characters in "), std::string::npos) << flash.run.out;
    std::cout << "[ measured ] orvabsl flash at 57600 baud over a pty: " << flash.seconds << " s\n";

    EXPECT_EQ(AskFirmware(sim.Port(), "post\r"), "\rCode Good!\r\n>");
    EXPECT_EQ(AskFirmware(sim.Port(), "get -ver\r"), "\rTX 1.73\r\n>");
    EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
    const std::string dump = ReadFile(Dump());
    ASSERT_EQ(dump.size(), 0x100000u);
    EXPECT_TRUE(dump == ExpectedFlash()) << "the simulated flash differs from the image";
    const std::string log = ReadFile(Log());
    EXPECT_NE(log.find("OrvaBSL: BSLSendFirmware successful"), std::string::npos) << log;
}

TEST_F(FlashE2E, APulledCableEndsWithAnErrorAndTheNextFlashFinishesTheJob)
{
    // The connection and the erase take 241 frames: the 300th is in the
    // middle of the transfer.
    OrvasimProcess sim(ORVASIM_EXE, {"--pull-cable", "300", "--dump-flash", Dump().string()});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const Flash first = RunFlash(sim.Port());
    EXPECT_EQ(first.run.status, 1) << first.run.out;
    EXPECT_EQ(first.err,
              "orvabsl: " + sim.Port() + ": error -21: writing the firmware failed: the loader stopped answering (is the cable still "
              "connected?)\n");
    EXPECT_EQ(first.run.out.find("flashed"), std::string::npos) << first.run.out;
    // The progress shows what was done: the 300th frame lies about a sixth
    // into the transfer, so the last line names the transfer well below its end.
    EXPECT_EQ(first.run.out.find("99%"), std::string::npos) << first.run.out;
    const std::size_t lastLine = first.run.out.rfind('\n', first.run.out.size() - 2);
    EXPECT_EQ(first.run.out.substr(lastLine + 1), " 30% writing the firmware\n") << first.run.out;
    EXPECT_NE(ReadFile(Log()).find("BSLSendFirmware failed with error -21"), std::string::npos);

    const Flash second = RunFlash(sim.Port());
    EXPECT_EQ(second.run.status, 0) << second.run.out << second.err;
    // Not a terminal: plain lines.
    EXPECT_EQ(second.run.out.find('\r'), std::string::npos);
    // The instrument waits in its loader: it cannot be identified, and is
    // programmed all the same.
    EXPECT_EQ(second.run.out.rfind("  0% identifying the instrument\n  0% connecting to the loader\n", 0), 0u)
        << second.run.out;
    EXPECT_EQ(second.err, "");
    EXPECT_NE(second.run.out.find("\n 50% writing the firmware\n"), std::string::npos) << second.run.out;
    EXPECT_NE(second.run.out.find("\n100% done\nflashed 202084 characters in "), std::string::npos) << second.run.out;
    EXPECT_NE(ReadFile(Log()).find("BSLInvocation found the OrvaBSL already active"), std::string::npos);

    EXPECT_EQ(AskFirmware(sim.Port(), "post\r"), "\rCode Good!\r\n>");
    EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
    EXPECT_TRUE(ReadFile(Dump()) == ExpectedFlash()) << "the simulated flash differs from the image";
}

TEST_F(FlashE2E, AnInstrumentWithoutALoaderIsReported)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--boot", "missing"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const Flash flash = RunFlash(sim.Port());
    EXPECT_EQ(flash.run.status, 1);
    EXPECT_EQ(flash.err, "orvabsl: " + sim.Port() + ": error -112: the instrument has no working firmware loader\n");
    EXPECT_EQ(AskFirmware(sim.Port(), "get -ver\r"), "\rTX 1.73\r\n>");  // still in its firmware
}

TEST_F(FlashE2E, AnInstrumentOfAnotherKindIsRefusedUnlessForced)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--kind", "3", "--dump-flash", Dump().string()});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const Flash refused = RunFlash(sim.Port());
    EXPECT_EQ(refused.run.status, 1) << refused.run.out;
    const std::string found =
        "the instrument on " + sim.Port() + " is a Kelox (\"KELOX 1.73\"), but the firmware image is for a Tallix";
    EXPECT_EQ(refused.err, "orvabsl: " + sim.Port() + ": error -121: " + found + "; --force programs it all the same\n");
    EXPECT_EQ(ReadFile(Log()).find("OrvaBSL: "), std::string::npos) << "the loader was started";
    EXPECT_EQ(AskFirmware(sim.Port(), "get -ver\r"), "\rKELOX 1.73\r\n>");

    const Flash forced = RunFlash(sim.Port(), false, " --force");
    EXPECT_EQ(forced.run.status, 0) << forced.run.out << forced.err;
    EXPECT_EQ(forced.err, "warning: " + found + "; programming it all the same (--force)\n");
    EXPECT_NE(forced.run.out.find("flashed 202084 characters in "), std::string::npos) << forced.run.out;
    EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
    EXPECT_TRUE(ReadFile(Dump()) == ExpectedFlash()) << "the simulated flash differs from the image";
}

// Ctrl-C while the instrument is being identified: the loader is never
// started, nothing is erased, and the instrument runs its firmware on.
TEST_F(FlashE2E, CtrlCBeforeTheLoaderStartsLeavesTheFirmwareRunning)
{
    OrvasimProcess sim(ORVASIM_EXE, {});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const Flash flash = InterruptFlash(sim.Port(), "OSOpen successfully opened");
    // Interrupted: the status a shell gives a program Ctrl-C ended.
    EXPECT_EQ(flash.run.status, 130) << flash.run.out;
    EXPECT_EQ(flash.err, "orvabsl: " + sim.Port() + ": error -40: stopped before erasing: the instrument still runs its firmware\n");
    const std::string log = ReadFile(Log());
    EXPECT_EQ(log.find("BSLInvocation"), std::string::npos) << log;
    EXPECT_EQ(log.find("BSLErase"), std::string::npos) << log;
    EXPECT_EQ(AskFirmware(sim.Port(), "get -ver\r"), "\rTX 1.73\r\n>");
    EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
}

// Ctrl-C in the middle of the transfer: the transfer stops, the loader link
// is closed, and flash run again finishes the job.
TEST_F(FlashE2E, CtrlCDuringTheTransferLeavesTheLoaderForTheNextFlash)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--dump-flash", Dump().string()});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const Flash stopped = InterruptFlash(sim.Port(), "BSLSendAddress (02600) successful");
    EXPECT_EQ(stopped.run.status, 130) << stopped.run.out;
    EXPECT_EQ(stopped.err,
              "orvabsl: " + sim.Port() + ": error -40: stopped during the transfer: the instrument waits in its loader; run flash again\n");
    const std::string log = ReadFile(Log());
    EXPECT_NE(log.find("BSLSendFirmware failed with error -40"), std::string::npos) << log;
    EXPECT_EQ(log.find("BSLSendVectors"), std::string::npos) << log;

    const Flash again = RunFlash(sim.Port());
    EXPECT_EQ(again.run.status, 0) << again.run.out << again.err;
    EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
    EXPECT_TRUE(ReadFile(Dump()) == ExpectedFlash()) << "the simulated flash differs from the image";
}
