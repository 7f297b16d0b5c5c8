// orvabsl image: the built-in image, a TI-Text file, the dump and a refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "loader/BuiltInImage.h"
#include "support/CommandRun.h"
#include "support/FileText.h"

namespace {

// Holds one orvabsl run's exit status and both output streams. The status and stdout come from the
// shell run, and stderr is read back from the file the command sends it to.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Each test gets a fresh temporary folder, which TearDown removes along with all its contents.
// That folder holds stderr, logs, dumps and the per-user data folder, so no test sees another's
// files.
class ImageCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the trailing XXXXXX in place, so the name has to be a writable array
        // and is read back from it afterwards.
        char pattern[] = "/tmp/orva_e2e_image_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs orvabsl with its per-user data folder inside the test's folder.
    CliRun Orvabsl(const std::string& args)
    {
        const std::string errPath = dir_ + "/stderr.txt";
        // XDG_DATA_HOME is set for this one command only. stderr goes to a file so it can be
        // compared on its own, apart from stdout.
        const std::string command =
            "XDG_DATA_HOME='" + dir_ + "/data' '" + ORVABSL_EXE + "' " + args + " 2>'" + errPath + "'";
        const CommandRun shell = RunShell(command);
        return CliRun{shell.status, shell.out, ReadFile(errPath)};
    }

    // Builds the expected vectors line from the built-in image's own table, each entry as four
    // uppercase hex digits. For example, a vector of 0x2600 gives " 2600".
    static std::string VectorsLine()
    {
        std::string line = "vectors:";
        // Eight bytes is enough for " XXXX" and its terminator. snprintf would cut off anything
        // wider.
        char word[8];
        for (const std::uint16_t vector : kBuiltInImage.vectors) {
            std::snprintf(word, sizeof word, " %04X", vector);
            line += word;
        }
        return line + "\n";
    }

    std::string dir_;
};

}  // namespace

TEST_F(ImageCommand, ShowsTheBuiltInImage)
{
    const CliRun run = Orvabsl("image");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "title: Tallix 1.73 for hardware rev C\n"
              "kind: 14 Tallix\n"
              "version: 173\n"
              "length: 202084\n"
              "sum: 11049050\n" +
                  VectorsLine());
    EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(ImageCommand, LoadsTheFixtureAndDumpsTheSameImage)
{
    const std::string fixture = std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt";
    const std::string log = dir_ + "/log.txt";
    CliRun run = Orvabsl("image --file '" + fixture + "' --dump '" + dir_ + "/file.txt' --log '" + log + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    // The fixture has a title of its own, but its kind, version, length, sum and vectors are the
    // same as the built-in image's.
    EXPECT_EQ(run.out,
              "title: TX-1.73\n"
              "kind: 14 Tallix\n"
              "version: 173\n"
              "length: 202084\n"
              "sum: 11049050\n" +
                  VectorsLine());
    const std::string logText = ReadFile(log);
    EXPECT_NE(logText.find("OrvaBSL: BSLLoadTIFile loaded file " + fixture), std::string::npos) << logText;
    EXPECT_NE(logText.find("OrvaBSL: BSLWriteTIFile wrote file " + dir_ + "/file.txt"), std::string::npos);

    // The file holds the built-in image: both dumps are the same.
    run = Orvabsl("image --dump '" + dir_ + "/builtin.txt' --log '" + log + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string dump = ReadFile(dir_ + "/builtin.txt");
    // With rfind starting at position 0, only a prefix can match, so this checks that the dump
    // begins with the address line @02600.
    EXPECT_EQ(dump.rfind("@02600\n", 0), 0u);
    // EXPECT_TRUE reports only true or false, so a mismatch does not print both whole dumps.
    EXPECT_TRUE(dump == ReadFile(dir_ + "/file.txt"));
}

TEST_F(ImageCommand, RefusesABadFile)
{
    // The file has an address line, one data line and q, but no vectors. The temporary ofstream is
    // closed at the end of this statement, before orvabsl reads the file.
    std::ofstream(dir_ + "/TX-1-80.txt") << "@2600\n80 29 00 26\nq\n";  // no vectors
    const std::string log = dir_ + "/log.txt";
    const CliRun run = Orvabsl("image --file '" + dir_ + "/TX-1-80.txt' --log '" + log + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    // For a file that loads but is refused, stderr names only the file's base name. The
    // missing-file case below expects the full path instead.
    EXPECT_EQ(run.err, "orvabsl: error -100: could not load \"TX-1-80.txt\": not a valid TI-Text firmware file\n");
    EXPECT_NE(ReadFile(log).find("is not a valid TI-Text file"), std::string::npos);

    const CliRun missing = Orvabsl("image --file '" + dir_ + "/none.txt' --log '" + log + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "orvabsl: error -2: could not load \"" + dir_ + "/none.txt\": no such file or directory\n");
}
