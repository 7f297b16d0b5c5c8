// orvabsl against what a careless or hostile world hands it, over orvasim on
// real pseudo-terminals: an instrument whose serial number and version text
// hold escape sequences (info --port auto, update --port all, the watch), a
// firmware file for another kind, a folder or a huge file given as one, a
// port where nothing answers, and recordings into places that are no
// regular file of the operator's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A C1 CSI (U+009B) that clears the screen, then a right-to-left override
// (U+202E) that turns the rest of the line around. (The simulator keeps C0
// controls out of its settings; the version text below brings those.)
const std::string kHostileSn = "\xc2\x9b" "2J\xe2\x80\xae" "TX-9";
// Clears the screen and the line, and sends another C1 CSI.
const std::string kHostileVersion = "TX 1.73 \x1b[2J\x1b[2K\xc2\x9b" "1A";
// How they read escaped.
const std::string kEscapedSn = "\\u009B2J\\u202ETX-9";
const std::string kEscapedVersion = "\\x1B[2J\\x1B[2K\\u009B1A";

void ExpectNoRawControls(const std::string& text, const std::string& what)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\n' && c != '\r') {
            ADD_FAILURE() << what << ": control byte " << static_cast<int>(c) << " at " << i << " in\n" << text;
            return;
        }
    }
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << what << ": a C1 control in\n" << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << what << ": a bidirectional override in\n" << text;
}

class HostileE2E : public ::testing::Test {
protected:
    HostileE2E() { fs::create_directories(folder_ / "nodevices"); }

    // orvabsl with the port list made of ports; stdout in the result,
    // stderr in err_. before: shell commands run first (ulimit, trap).
    CommandRun Run(const std::string& ports, const std::string& arguments, const std::string& before = "")
    {
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run = RunShell(before + " ORVABSL_SYSFS_ROOT='" + (folder_ / "nodevices") +
                                        "' ORVABSL_EXTRA_PORTS='" + ports + "' XDG_DATA_HOME='" +
                                        (folder_ / "data") + "' " + ORVABSL_EXE + " " + arguments +
                                        " </dev/null 2>'" + errPath + "'");
        err_ = ReadFile(errPath);
        return run;
    }

    TempFolder folder_{"orva-hostile-e2e-"};
    std::string err_;
};

}  // namespace

TEST_F(HostileE2E, AnInstrumentsTextReachesTheTerminalEscapedInEveryLine)
{
    const std::string link = folder_ / "r1";
    OrvasimProcess sim(ORVASIM_EXE, {"--version", kHostileVersion, "--set", "sn=" + kHostileSn, "--link", link});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    // --port auto names what it found.
    const CommandRun info = Run(link, "info --port auto");
    EXPECT_EQ(info.status, 0) << info.out << err_;
    ExpectNoRawControls(info.out + err_, "info --port auto");
    EXPECT_NE(err_.find("orvabsl: --port auto: Tallix (\"TX 1.73 " + kEscapedVersion + "\") on " + link + "\n"),
              std::string::npos)
        << err_;

    // --port all: its lines. The reader runs the carried firmware already
    // and is left alone.
    const CommandRun all = Run(link, "update --port all --yes");
    EXPECT_EQ(all.status, 0) << all.out << err_;
    ExpectNoRawControls(all.out + err_, "update --port all");
    EXPECT_NE(err_.find("orvabsl: --port all: Tallix (\"TX 1.73 " + kEscapedVersion + "\") on " + link + "\n"),
              std::string::npos)
        << err_;

    // The watch: its line for the reader and its table, until Ctrl-C.
    const std::string out = folder_ / "watch.out";
    const std::string errPath = folder_ / "watch.err";
    RunShell("ORVABSL_SYSFS_ROOT='" + (folder_ / "nodevices") + "' ORVABSL_EXTRA_PORTS='" + link + "' XDG_DATA_HOME='" +
             (folder_ / "data") + "' " + ORVABSL_EXE + " update --watch --port all </dev/null >'" + out + "' 2>'" +
             errPath + "' & p=$!; i=0; while [ $i -lt 2400 ] && ! grep -q 'left alone' '" + out +
             "'; do sleep 0.1; i=$((i+1)); done; kill -INT $p; wait $p");
    err_ = ReadFile(errPath);
    const std::string watched = ReadFile(out);
    ExpectNoRawControls(watched + err_, "update --watch");
    EXPECT_NE(watched.find("[r1] Tallix " + kEscapedSn + " 1.73 " + kEscapedVersion + " current, left alone\n"),
              std::string::npos)
        << watched;
    EXPECT_NE(watched.find("\nr1    " + kEscapedSn + "  "), std::string::npos) << watched;
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(HostileE2E, FileErrorsNameTheFileAndAreNoUsageErrors)
{
    const std::string link = folder_ / "r1";
    OrvasimProcess sim(ORVASIM_EXE, {"--version", "170", "--link", link});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    fs::create_directories(folder_ / "firmware");

    // A folder given as the firmware file: a file error, exit 1.
    for (const std::string& command : {"image --file '" + (folder_ / "firmware") + "'",
                                      "update --port " + link + " --file '" + (folder_ / "firmware") + "'"}) {
        const CommandRun run = Run(link, command);
        EXPECT_EQ(run.status, 1) << command << "\n" << err_;
        EXPECT_NE(err_.find("is a directory"), std::string::npos) << command << "\n" << err_;
        EXPECT_EQ(err_.find("error -11"), std::string::npos) << command << "\n" << err_;
    }

    // A file larger than any firmware file is refused before it is read:
    // with the memory of a small machine, a 1 GiB (sparse) file would not
    // even fit.
    const std::string big = folder_ / "big.txt";
    { std::ofstream(big).put('@'); }
    fs::resize_file(big, 1ull << 30);
    const CommandRun huge = Run(link, "image --file '" + big + "'", "ulimit -v 600000;");
    EXPECT_EQ(huge.status, 1) << huge.out << err_;
    EXPECT_NE(err_.find("could not load \"" + big + "\": larger than any firmware file can be"), std::string::npos)
        << err_;

    // The firmware file of another kind names the file and its kind.
    const std::string hydrel = folder_ / "firmware/HY4-2-20.txt";
    fs::copy_file(ORVA_FIXTURES_DIR "/TX-1-73.txt", hydrel);
    const CommandRun wrong = Run(link, "update --port " + link + " --file '" + hydrel + "' --yes");
    EXPECT_EQ(wrong.status, 1) << wrong.out << err_;
    EXPECT_NE(err_.find("The firmware file HY4-2-20.txt is for a Hydrel 4, not for a Tallix"), std::string::npos)
        << err_;
    EXPECT_EQ(err_.find("This updater can not update"), std::string::npos) << err_;
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(HostileE2E, EveryPrintedCodeHasItsExplanation)
{
    const std::string link = folder_ / "silent";
    OrvasimProcess sim(ORVASIM_EXE, {"--fault", "silent", "--link", link});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const CommandRun run = Run(link, "update --port " + link + " --yes");
    EXPECT_EQ(run.status, 1) << run.out << err_;
    const std::vector<std::string> lines = Lines(err_);
    ASSERT_FALSE(lines.empty());
    const std::string head = "orvabsl: " + link + ": error -20: ";
    EXPECT_EQ(lines.back().rfind(head, 0), 0u) << err_;
    EXPECT_GT(lines.back().size(), head.size()) << err_;
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(HostileE2E, ARecordingIsARegularFileOfTheOperatorsOwnAndItsFailuresAreTold)
{
    const std::string link = folder_ / "r1";
    OrvasimProcess sim(ORVASIM_EXE, {"--link", link});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    // Made anew: the operator's alone, and it holds the session.
    const std::string recording = folder_ / "session.jsonl";
    CommandRun run = Run(link, "--record '" + recording + "' info --port " + link, "umask 022;");
    EXPECT_EQ(run.status, 0) << err_;
    struct stat info {};
    ASSERT_EQ(::stat(recording.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(recording).find("get -ver"), std::string::npos);

    // A link, a FIFO and a device are refused before the port is opened (the
    // guard only ends a hang).
    const std::string victim = folder_ / "victim.txt";
    WriteFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), (folder_ / "link.jsonl").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder_ / "fifo.jsonl").c_str(), 0600), 0);
    struct Refused {
        std::string path;
        const char* words;
    };
    for (const Refused& refused : {Refused{folder_ / "link.jsonl", "is a symbolic link"},
                                   Refused{folder_ / "fifo.jsonl", "is a FIFO, not a regular file"},
                                   Refused{"/dev/full", "is a character device, not a regular file"}}) {
        run = Run(link, "--record '" + refused.path + "' info --port " + link, "timeout 120 env");
        EXPECT_EQ(run.status, 1) << refused.path << "\n" << err_;
        EXPECT_NE(err_.find(refused.words), std::string::npos) << refused.path << "\n" << err_;
        EXPECT_EQ(run.out, "") << refused.path;
    }
    EXPECT_EQ(ReadFile(victim), "precious");

    // A write that fails (the file size limit here, a full disk elsewhere)
    // is told once; the command goes on.
    run = Run(link, "--record '" + recording + "' info --port " + link + " --log /dev/null",
              "trap '' XFSZ; ulimit -f 1;");
    EXPECT_EQ(run.status, 0) << err_;
    const std::string warning = "warning: cannot write the recording " + recording + ": File too large";
    const std::size_t first = err_.find(warning);
    EXPECT_NE(first, std::string::npos) << err_;
    EXPECT_EQ(err_.find(warning, first + 1), std::string::npos) << err_;
    EXPECT_EQ(sim.Stop(), 0);
}
