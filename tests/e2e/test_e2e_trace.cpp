// orvabsl --trace against orvasim on a real pseudo-terminal: the exchange of
// identify, flash and logger-settings shown readably on stderr, time-stamped
// like orvasim's own trace, loader frames decoded, the APN password and the
// authentication key masked, and nothing of it in the diagnostic log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a scratch folder of its own for stderr and the log, created in SetUp and removed
// with all it holds in TearDown.
class TraceE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus test name keep two test binaries, or two tests, from writing to the same
        // err.txt and log.txt.
        base_ = fs::temp_directory_path() / ("orva-trace-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // What one orvabsl run left: its status and stdout, its stderr (where the trace goes) and its
    // diagnostic log, each read back as text.
    struct Run {
        CommandRun run;
        std::string err;
        std::string log;
    };
    Run Orvabsl(const std::string& arguments)
    {
        const std::string err = (base_ / "err.txt").string();
        const std::string log = (base_ / "log.txt").string();
        // Removing the log first means the log read back holds only this run's lines, whatever an
        // earlier call in the same test left there.
        fs::remove(log);
        const CommandRun run =
            RunCommand("(" + std::string(ORVABSL_EXE) + " " + arguments + " --log " + log + " 2>" + err + ")");
        return {run, ReadFile(err), ReadFile(log)};
    }

    // Every line of an orvabsl trace: "orvabsl: HH:MM:SS.mmm PORT ...".
    static void ExpectTraceLines(const std::string& err, const std::string& port)
    {
        // regex_match needs the whole line to fit, so any stderr line without the prefix, time
        // stamp and port fails; e.g. "orvabsl: 09:41:07.123 /dev/pts/4 closed" passes.
        const std::regex line("orvabsl: [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} " + port + " .*");
        std::istringstream in(err);
        std::string text;
        int lines = 0;
        while (std::getline(in, text)) {
            EXPECT_TRUE(std::regex_match(text, line)) << text;
            ++lines;
        }
        // An empty stderr would pass the loop with no check at all, so at least one line is
        // required.
        EXPECT_GT(lines, 0);
    }
    static bool Has(const std::string& text, const std::string& piece)
    {
        return text.find(piece) != std::string::npos;
    }

    fs::path base_;
};

}  // namespace

TEST_F(TraceE2E, IdentifyShowsTheExchangeLikeTheSimulatorDoes)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--trace"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string port = sim.Port();
    const Run traced = Orvabsl("--trace identify --port " + port);
    EXPECT_EQ(traced.run.status, 0) << traced.run.out << traced.err;
    // The command prints what it prints without the trace.
    const Run plain = Orvabsl("identify --port " + port);
    // The trace must add nothing to stdout: the traced run's stdout equals the plain run's byte
    // for byte.
    EXPECT_EQ(traced.run.out, plain.run.out);
    // Without --trace, stderr stays empty.
    EXPECT_EQ(plain.err, "");

    ExpectTraceLines(traced.err, port);
    // Bytes appear escaped inside quotes, "->" for what orvabsl sent and "<-" for the answer; the
    // C++ "\\r" is the two characters backslash and r.
    for (const std::string& piece : {port + " opened at 9600 baud\n", port + " -> \"get -ver\\r\"\n",
                                    port + " <- \"\\rTX 1.73\\r\\n>\"\n", port + " closed\n"})
        EXPECT_TRUE(Has(traced.err, piece)) << piece << "\n" << traced.err;
    // The trace goes to stderr only; neither its prefix nor its arrows may reach the diagnostic
    // log.
    EXPECT_FALSE(Has(traced.log, "orvabsl:"));
    EXPECT_FALSE(Has(traced.log, "-> \""));

    // orvasim tells the same bytes, escaped alike, with the same time stamp.
    EXPECT_EQ(sim.Stop(), 0);
    const std::string simTrace = sim.Stderr();
    // Four backslashes in the C++ literal become one escaped backslash in the regex, matching the
    // single backslash before r in the trace text.
    EXPECT_TRUE(std::regex_search(simTrace, std::regex("orvasim: [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} host "
                                                       "sent \"get -ver\\\\r\"\n")))
        << simTrace;
    EXPECT_TRUE(Has(simTrace, " instrument sends \"\\rTX 1.73\\r\\n>\"\n")) << simTrace;
}

TEST_F(TraceE2E, FlashShowsTheLoaderFramesDecoded)
{
    OrvasimProcess sim(ORVASIM_EXE, {});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string port = sim.Port();
    const Run traced = Orvabsl("--trace flash --port " + port);
    EXPECT_EQ(traced.run.status, 0) << traced.run.out << traced.err;
    ExpectTraceLines(traced.err, port);
    // The loader exchange: boot command, switch to 57600 baud, "$" prompt, then frames each
    // followed by a note in parentheses decoding its letter, address or length, checksum and
    // verdict.
    for (const std::string& piece :
         {port + " -> \"boot KRAB\\r\"\n", port + " baud 57600\n", port + " <- \"$\"\n", port + " -> \"P\"\n",
          port + " -> \"g.0095\\r\"  (frame g checksum 0095 good)\n", port + " <- \"+12+\\r\"\n",
          port + " -> \"X01000.0177\\r\"  (frame X address 1000 checksum 0177 good)\n", port + " <- \"+\\r\"\n",
          std::string("(frame V length 32 checksum "), port + " closed\n"})
        EXPECT_TRUE(Has(traced.err, piece)) << piece;
    // Every frame of the transfer is shown and judged good.
    EXPECT_TRUE(std::regex_search(traced.err, std::regex("-> \"@[0-9A-F]{5}\\.[0-9A-F]{4}\\\\r\"  \\(frame @ address "
                                                         "[0-9A-F]+ checksum [0-9A-F]{4} good\\)\n")));
    // 512 hex digits carry 256 bytes, which is why the note must read "length 256".
    EXPECT_TRUE(std::regex_search(traced.err, std::regex("-> \"W[0-9A-F]{512}\\.[0-9A-F]{4}\\\\r\"  \\(frame W length "
                                                         "256 checksum [0-9A-F]{4} good\\)\n")));
    // No frame of the whole transfer may be judged bad.
    EXPECT_FALSE(Has(traced.err, " bad ("));
    EXPECT_FALSE(Has(traced.log, "orvabsl:"));
    EXPECT_FALSE(Has(traced.log, "(frame "));
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(TraceE2E, LoggerSettingsNeverShowThePasswordOrTheKey)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--kind", "3", "--version", "KELOX 2.02"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string port = sim.Port();
    const Run traced = Orvabsl("--trace logger-settings --port " + port);
    EXPECT_EQ(traced.run.status, 0) << traced.run.out << traced.err;
    // Stdout masks the password as eight asterisks, the same mask the trace uses below.
    EXPECT_TRUE(Has(traced.run.out, "passwd=********\n"));
    ExpectTraceLines(traced.err, port);
    // The simulated logger answers both secrets when asked: the trace shows
    // the question and a masked answer. Other settings are shown as they are.
    for (const char* command : {"get -passwd", "get -authkey"})
        EXPECT_TRUE(Has(traced.err, std::string(" -> \"") + command + "\\r\"\n")) << command;
    // The answer to get -passwd must be the very next trace line, its payload eight asterisks
    // between "\r" and "\r\n>".
    EXPECT_TRUE(std::regex_search(traced.err, std::regex("-> \"get -passwd\\\\r\"\norvabsl: [0-9:.]+ " + port +
                                                         " <- \"\\\\r\\*{8}\\\\r\\\\n>\"\n")))
        << traced.err;
    // An answer that is not a secret is shown unchanged.
    EXPECT_TRUE(Has(traced.err, " <- \"\\rinternet.example\\r\\n>\"\n"));
    // Neither secret string may appear anywhere, in stderr or in the log.
    for (const char* secret : {"s3cret-pw", "0123456789ABCDEF"}) {
        EXPECT_FALSE(Has(traced.err, secret)) << secret;
        EXPECT_FALSE(Has(traced.log, secret)) << secret;
    }
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(TraceE2E, TheOptionIsDocumentedAndComesBeforeTheCommand)
{
    const CommandRun help = RunCommand(std::string(ORVABSL_EXE) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "       orvabsl --trace COMMAND [OPTIONS]\n"));
    EXPECT_TRUE(Has(help.out, "  --trace  "));
    // Alone it is no command.
    EXPECT_EQ(RunCommand(std::string(ORVABSL_EXE) + " --trace").status, 2);
    // After the command it is the command's (unknown) option.
    const CommandRun after = RunCommand(std::string(ORVABSL_EXE) + " identify --port ttyS0 --trace");
    EXPECT_EQ(after.status, 2) << after.out;
}
