// orvasim on a real pseudo-terminal, driven by a terminal program, by the
// serial channel and listed by orvabsl ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "serial/OrvaSerial.h"
#include "serial/Timing.h"

namespace fs = std::filesystem;

namespace {

// Short links of the test's own.
std::string LinkPath()
{
    // The process id keeps parallel test runs apart and the counter keeps calls within one run
    // apart. For example, the third call in process 4242 gives /tmp/orvae4242-3.
    static int counter = 0;
    return "/tmp/orvae" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A single read of at most 2048 bytes is returned as the answer. Every expected answer in this
// file ends with the '>' prompt, which is what OSWait is given here.
std::string Transact(OrvaSerial& channel, const std::string& command, unsigned ms = 2000)
{
    // Purged first, so the read below is compared against the answer to this command alone.
    channel.OSPurge();
    unsigned written = 0;
    channel.OSWrite(command.data(), static_cast<int>(command.size()), &written);
    channel.OSWait(ms, '>');
    std::vector<char> buffer(2048);
    unsigned size = 0;
    channel.OSRead(buffer.data(), 2048, &size);
    return std::string(buffer.data(), size);
}

// Wraps a path in single quotes so the shell passes it as one word.
std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

TEST(OrvasimE2E, ATerminalProgramTalksToTheLinkedPort)
{
    // The test needs socat as the terminal program, so it is skipped, not failed, on a machine
    // without it.
    if (RunCommand("command -v socat").status != 0) GTEST_SKIP() << "socat is not installed";
    const std::string link = LinkPath();
    OrvasimProcess sim(ORVASIM_EXE, {"--link", link, "--trace"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    EXPECT_EQ(fs::read_symlink(link).string(), sim.Port());

    // socat's -t1 waits a second after printf's input ends, so the later answers still arrive. raw
    // and echo=0 keep the terminal from altering or echoing the bytes.
    const CommandRun run = RunCommand("printf 'get -ver\\rget -batt\\rget -hver\\rlogout\\rbogus\\r' | socat -t1 - " +
                                      Quote(link) + ",raw,echo=0,b9600");
    EXPECT_EQ(run.status, 0);
    // No option changes the instrument, so its defaults answer: TX 1.73, 87 and C, then OK for
    // logout and ERROR for the unknown "bogus". Each answer has the shape "\r", value, "\r\n>".
    EXPECT_EQ(run.out, "\rTX 1.73\r\n>\r87\r\n>\rC\r\n>\rOK\r\n>\rERROR\r\n>");

    EXPECT_EQ(sim.Stop(), 0);
    // symlink_status looks at the link itself, so a dangling link left behind would still be seen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));  // the link went with it
    const std::string trace = sim.Stderr();
    EXPECT_NE(trace.find("host opened the port"), std::string::npos) << trace;
    EXPECT_NE(trace.find("host closed the port"), std::string::npos) << trace;
}

TEST(OrvasimE2E, TheSerialChannelTalksAndTheInstrumentSeesBaudAndClose)
{
    const std::string link = LinkPath();
    OrvasimProcess sim(ORVASIM_EXE, {"--link", link, "--trace", "--battery", "42", "--version", "TX 1.74"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    OrvaSerial channel(nullptr);
    ASSERT_EQ(channel.OSOpen(link.c_str(), 9600), 1);
    EXPECT_EQ(Transact(channel, "get -ver\r"), "\rTX 1.74\r\n>");
    // The baud change mid-session must reach the simulator before the close; the trace order below
    // checks that.
    EXPECT_EQ(channel.OSHostBaud(57600), 1);
    EXPECT_EQ(Transact(channel, "get -batt\r"), "\r42\r\n>");
    EXPECT_EQ(channel.OSClose(), 1);
    ::usleep(100 * 1000);  // as the updater pauses after giving a port up
    ASSERT_EQ(channel.OSOpen(link.c_str(), 9600), 1);
    EXPECT_EQ(Transact(channel, "get -hver\r"), "\rC\r\n>");
    channel.OSClose();

    EXPECT_EQ(sim.Stop(), 0);
    const std::string trace = sim.Stderr();
    const std::size_t faster = trace.find("host baud rate 57600");
    const std::size_t closed = trace.find("host closed the port");
    // The search starts at the close, so it finds the reopen and not the first open.
    const std::size_t reopened = trace.find("host opened the port", closed);
    ASSERT_NE(faster, std::string::npos) << trace;
    ASSERT_NE(closed, std::string::npos) << trace;
    EXPECT_LT(faster, closed);
    EXPECT_NE(reopened, std::string::npos) << trace;
}

TEST(OrvasimE2E, FaultsFromTheCommandLine)
{
    struct Case {
        const char* fault;
        const char* answer;
    };
    // With the "echo" fault the command comes back before its answer, as the expected text shows.
    const Case cases[] = {
        {"error", "\rERROR\r\n>"},
        {"echo", "get -ver\r\rTX 1.73\r\n>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        OrvasimProcess sim(ORVASIM_EXE, {"--fault", c.fault});
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        OrvaSerial channel(nullptr);
        ASSERT_EQ(channel.OSOpen(sim.Port().c_str(), 9600), 1);
        EXPECT_EQ(Transact(channel, "get -ver\r"), c.answer);
    }
}

TEST(OrvasimE2E, BaudPacingSendsNoFasterThanTheLine)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--baud-pacing"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    OrvaSerial channel(nullptr);
    ASSERT_EQ(channel.OSOpen(sim.Port().c_str(), 57600), 1);
    std::string commands;
    // Twenty 9-byte commands make the 180 bytes that the write must take in full.
    for (int i = 0; i < 20; ++i)
        commands += "get -ver\r";
    unsigned written = 0;
    const std::uint32_t start = MsTick();
    ASSERT_EQ(channel.OSWrite(commands.data(), static_cast<int>(commands.size()), &written), 180);
    std::string answers;
    std::vector<char> buffer(2048);
    // Each answer "\rTX 1.73\r\n>" is 11 bytes, so 20 answers are 220 bytes. The loop stops there,
    // or after 5 s.
    while (answers.size() < 220 && MsTick() - start < 5000) {
        unsigned size = 0;
        channel.OSRead(buffer.data(), 2048, &size);
        answers.append(buffer.data(), size);
    }
    // At 57600 baud the bound is 219 * 10000 / 57600 = 38 ms in integer arithmetic.
    const std::uint32_t elapsed = MsTick() - start;
    ASSERT_EQ(answers.size(), 220u);
    // 10 bits a byte: after the first byte, 219 byte times at the least.
    EXPECT_GE(elapsed, 219u * 10000u / 57600u);
}

TEST(OrvasimE2E, PortsListsTheSimulatedInstrumentBusyWhileHeld)
{
    const std::string link = LinkPath();
    OrvasimProcess sim(ORVASIM_EXE, {"--link", link});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    // An empty device list, so that the machine's own ports stay out of it.
    const fs::path noDevices = fs::temp_directory_path() / ("orva-nodevices-" + std::to_string(::getpid()));
    fs::create_directories(noDevices);
    const std::string log = (noDevices / "log.txt").string();
    // ORVABSL_EXTRA_PORTS is appended per run, so each run below can add the link or leave it out.
    const std::string env = "ORVABSL_SYSFS_ROOT=" + Quote(noDevices.string()) + " ";
    const std::string ports = " " + Quote(ORVABSL_EXE) + " ports --log " + Quote(log);

    CommandRun run = RunCommand(env + "ORVABSL_EXTRA_PORTS=" + Quote(link) + ports);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, link + "\t" + link + " Communications Port\n");

    OrvaSerial holder(nullptr);
    // While this channel holds the port open, the listing marks the same link busy.
    ASSERT_EQ(holder.OSOpen(link.c_str(), 9600), 1);
    run = RunCommand(env + "ORVABSL_EXTRA_PORTS=" + Quote(link) + ports);
    EXPECT_EQ(run.out, link + "\t" + link + " Communications Port (busy)\n");
    holder.OSClose();

    // With no extra port and the empty device folder, nothing is listed at all.
    run = RunCommand(env + "ORVABSL_EXTRA_PORTS=" + ports);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No Comm Ports Found\n");
    fs::remove_all(noDevices);
}

TEST(OrvasimE2E, HelpAndBadOptions)
{
    CommandRun run = RunCommand(Quote(ORVASIM_EXE) + " --help");
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--kind", "--version", "--hver", "--battery", "--fault", "--link", "--baud-pacing",
                               "--set", "--settings-file", "--dump-settings"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    // 99 is outside the accepted 1 to 24, which gives exit status 2 and the range in the message.
    run = RunCommand(Quote(ORVASIM_EXE) + " --kind 99");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("--kind takes a number from 1 to 24"), std::string::npos);
}

TEST(OrvasimE2E, SettingsOutliveTheProcessThroughADumpAndASettingsFile)
{
    const std::string dump = fs::temp_directory_path() / ("orvasim-settings-" + std::to_string(::getpid()));
    {
        const std::string link = LinkPath();
        // The inner block ends this simulator, so its dump is written before it is read below.
        OrvasimProcess sim(ORVASIM_EXE, {"--link", link, "--kind", "15", "--set", "eqn00=my_eq 2*x", "--dump-settings",
                                         dump});
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        OrvaSerial channel(nullptr);
        ASSERT_EQ(channel.OSOpen(link.c_str(), 9600), 1);
        // Setting the serial number needs a login, as the "Login required" answer further down
        // shows.
        EXPECT_EQ(Transact(channel, "login *8594\r"), "\rOK\r\n>");
        EXPECT_EQ(Transact(channel, "set -sn HY4-NEW\r"), "\rOK\r\n>");
        channel.OSClose();
        EXPECT_EQ(sim.Stop(), 0);
    }
    const std::string saved = ReadFile(dump);
    // The dump holds the --set entry and the serial number written over the channel, one key=value
    // per line.
    EXPECT_EQ(saved, "config=1637\neqn00=my_eq 2*x\nsensor=0\nsn=HY4-NEW\ntadj=0.00 1.000\n");

    const std::string link = LinkPath();
    OrvasimProcess sim(ORVASIM_EXE, {"--link", link, "--kind", "15", "--settings-file", dump});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    OrvaSerial channel(nullptr);
    ASSERT_EQ(channel.OSOpen(link.c_str(), 9600), 1);
    // A fresh process loads the settings but not the login, so reading them needs a new login.
    EXPECT_EQ(Transact(channel, "get -sn\r"), "\rERROR Login required\r\n>");
    EXPECT_EQ(Transact(channel, "login *8594\r"), "\rOK\r\n>");
    EXPECT_EQ(Transact(channel, "get -sn\r"), "\rHY4-NEW\r\n>");
    EXPECT_EQ(Transact(channel, "get -eqn 0\r"), "\rmy_eq 2*x\r\n>");
    channel.OSClose();
    fs::remove(dump);
}
