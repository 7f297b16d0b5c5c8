/*
 * Tests OrvaBSLHost's hold on the firmware image: the image it starts with, loading TI-Text files
 * into it, writing it back out, and the code-check block the image carries once placed in flash.
 * Each test gets a fresh folder under /tmp with its own log file, and the log's text shows what
 * the host reported and at which level. Snapshot records every property a caller can read, so a
 * failed load is checked against the whole state. Results are 1 for success, a negated errno for
 * file errors, -100 for content that is not valid TI-Text, -101 for a damaged built-in image and
 * -10 for a null path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "loader/ImageSelfCheck.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "support/FileText.h"
#include "support/FirmwareImage.h"

namespace {

// Takes textStorage characters, not just up to the first NUL.
std::string BuiltInText()
{
    return std::string(kBuiltInImage.text, kBuiltInImage.textStorage);
}

// Copied into a VectorTable so it compares directly with host.Vectors().
VectorTable BuiltInVectors()
{
    VectorTable vectors;
    for (int i = 0; i < kVectorCount; ++i)
        vectors[i] = kBuiltInImage.vectors[i];
    return vectors;
}

class HostImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/orva_img_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        logPath_ = dir_ + "/log.txt";
        // A new log per test, in the test's folder, so each test reads only its own lines;
        // TearDown removes it with everything else.
        log_ = std::make_unique<OrvaLog>(logPath_.c_str(), 40);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string LogText() { return ReadFile(logPath_); }
    // Deleting the file leaves LogText empty until the log writes again, which lets a test check
    // whether one call logged anything.
    void ClearLog() { std::remove(logPath_.c_str()); }

    std::string dir_;
    std::string logPath_;
    std::unique_ptr<OrvaLog> log_;
};

// Everything a failed load must leave as it was.
struct Snapshot {
    // The text is copied, so a change of content is seen even where the pointer stays the same.
    std::string text;
    std::uint32_t length;
    VectorTable vectors;
    std::string title;
    int kind;
    std::int32_t version;
    bool fromFile;

    explicit Snapshot(const OrvaBSLHost& host)
        : text(host.ImageText()),
          length(host.ImageLength()),
          vectors(host.Vectors()),
          title(host.Title()),
          kind(host.Kind()),
          version(host.Version()),
          fromFile(host.LoadedFromFile())
    {
    }
    // The defaulted comparison covers all seven members, so a change in any one makes snapshots
    // unequal.
    bool operator==(const Snapshot&) const = default;
};

}  // namespace

TEST_F(HostImage, StartsWithTheBuiltInImage)
{
    OrvaBSLHost host(log_.get());
    EXPECT_EQ(host.Status(), 0);
    EXPECT_STREQ(host.Title(), "Tallix 1.73 for hardware rev C");
    EXPECT_EQ(host.Kind(), TALLIX);
    EXPECT_EQ(host.Version(), 173);
    EXPECT_EQ(host.ImageLength(), 202084u);
    // Length and strlen agree, so the text holds no NUL before its end.
    EXPECT_EQ(std::strlen(host.ImageText()), 202084u);
    EXPECT_FALSE(host.LoadedFromFile());

    std::uint64_t sum = 0;
    for (const char c : std::string(host.ImageText()))
        sum += static_cast<unsigned char>(c);
    // A pinned byte sum catches a change to any built-in digit.
    EXPECT_EQ(sum, 11049050u);

    // Four segments in this order, one of them in lower case.
    const std::string text = host.ImageText();
    std::vector<std::string> markers;
    // Each marker is '@' and five address digits, hence six characters.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
        markers.push_back(text.substr(at, 6));
    EXPECT_EQ(markers, (std::vector<std::string>{"@02600", "@0FE00", "@10000", "@0FFC0"}));
    EXPECT_NE(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(host.Vectors()[15], 0x2600);  // reset into the program segment
    EXPECT_TRUE(LogText().empty());         // construction logs nothing
}

TEST_F(HostImage, BuiltInImagePassesItsOwnCodeCheck)
{
    OrvaBSLHost host(log_.get());
    // ProgrammedFlash places the text and vectors in a 0x20000-byte memory, where the self-check
    // block is then looked for.
    std::vector<std::uint8_t> flash = ProgrammedFlash(host.ImageText(), host.Vectors(), 0x20000);
    SelfCheckBlock block;
    ASSERT_EQ(ReadSelfCheckBlock(flash.data(), flash.size(), &block), kSelfCheckGood);
    EXPECT_EQ(block.version, 173);
    EXPECT_EQ(block.kind, 14);
    EXPECT_EQ(block.rangeCount, 3);
    EXPECT_EQ(block.ranges[0].start, 0x2600u);
    EXPECT_EQ(block.ranges[2].start, 0x10000u);
    EXPECT_EQ(VerifyFlashImage(flash.data(), flash.size()), kSelfCheckGood);

    // One bit anywhere in a checked range or the block header is caught.
    for (const std::uint32_t address : {0x2600u, 0x8001u, 0xFE10u, 0x1C985u, 0xFFC2u}) {
        std::vector<std::uint8_t> damaged = flash;
        damaged[address] ^= 0x10;
        EXPECT_NE(VerifyFlashImage(damaged.data(), damaged.size()), kSelfCheckGood) << std::hex << address;
    }
    std::vector<std::uint8_t> damaged = flash;
    damaged[0x1C986] ^= 0x10;  // just past the last range: not covered
    // So the last checked range ends at 0x1C985 inclusive.
    EXPECT_EQ(VerifyFlashImage(damaged.data(), damaged.size()), kSelfCheckGood);

    // Vectors never written (erased flash): the reset vector points nowhere.
    std::vector<std::uint8_t> noVectors = flash;
    // 0xFFE0 up to 0x10000 is the 32-byte table of sixteen two-byte vectors; 0xFF there reads as
    // never programmed.
    std::fill(noVectors.begin() + 0xFFE0, noVectors.begin() + 0x10000, 0xFF);
    EXPECT_EQ(VerifyFlashImage(noVectors.data(), noVectors.size()), kSelfCheckBadReset);
    // Erased flash, or a memory that does not reach the vectors.
    const std::vector<std::uint8_t> erased(0x20000, 0xFF);
    EXPECT_EQ(VerifyFlashImage(erased.data(), erased.size()), kSelfCheckMissing);
    // 0xFFFF bytes stop one byte short of the table's end, so the last vector is out of reach; at
    // 0x18000 the vectors are there but the ranges run on to 0x1C985.
    EXPECT_EQ(VerifyFlashImage(flash.data(), 0xFFFF), kSelfCheckMissing);
    // A range table pointing outside the memory is refused, not followed.
    EXPECT_EQ(VerifyFlashImage(flash.data(), 0x18000), kSelfCheckBadTable);
}

TEST_F(HostImage, DamagedBuiltInImageGivesStatus101)
{
    const std::string good = BuiltInText();
    struct Damage {
        const char* what;
        std::string text;
    };
    std::string changed = good;
    // A '0' becomes '1' and anything else '0', so the digit changes whatever it was.
    changed[5000] = changed[5000] == '0' ? '1' : '0';
    std::string shorter = good.substr(0, good.size() - 4);
    std::string longer = good + "FFFF";
    std::string cut = good;
    cut[100000] = '\0';  // the text ends there, however much storage follows
    for (const Damage& damage :
         {Damage{"changed", changed}, Damage{"shorter", shorter}, Damage{"longer", longer}, Damage{"cut", cut}}) {
        // Only the text and its storage size are swapped into a copy of the built-in descriptor,
        // so just the text is damaged.
        BuiltInImage image = kBuiltInImage;
        image.text = damage.text.c_str();
        image.textStorage = static_cast<std::uint32_t>(damage.text.size());
        OrvaBSLHost host(log_.get(), image);
        EXPECT_EQ(host.Status(), -101) << damage.what;
        // The image stays loaded; status decides.
        EXPECT_EQ(host.ImageLength(), std::strlen(damage.text.c_str())) << damage.what;
        EXPECT_STREQ(host.Title(), "Tallix 1.73 for hardware rev C");
    }

    // The same text from another buffer gives status 0, so the check reads the content, not the
    // address.
    BuiltInImage copy = kBuiltInImage;
    copy.text = good.c_str();
    OrvaBSLHost host(log_.get(), copy);
    EXPECT_EQ(host.Status(), 0);
}

TEST_F(HostImage, LoadsAFileAndTakesItsVectorsUnnamedUntilNamed)
{
    OrvaBSLHost host(log_.get());
    const std::string path = Write("TX-1-74.txt", "@2600\n80 29 00 26\n" + VectorLines() + "q\n");
    EXPECT_EQ(host.BSLLoadTIFile(path.c_str()), 1);
    // The address is padded to five digits and byte pairs become 16-bit words, low byte first: 80
    // 29 gives 2980 and 00 26 gives 2600, 14 characters in all.
    EXPECT_STREQ(host.ImageText(), "@0260029802600");
    EXPECT_EQ(host.ImageLength(), 14u);
    EXPECT_EQ(host.Vectors()[0], 0x2980);
    EXPECT_EQ(host.Vectors()[15], 0x000F);
    // The built-in image's name is gone; the file's is the application's to give.
    EXPECT_STREQ(host.Title(), "");
    EXPECT_EQ(host.Kind(), UNKNOWN);
    EXPECT_EQ(host.Version(), 0);
    EXPECT_TRUE(host.LoadedFromFile());
    host.NameImage("TX-1.74", TALLIX, 174);
    EXPECT_STREQ(host.Title(), "TX-1.74");
    EXPECT_EQ(host.Kind(), TALLIX);
    EXPECT_EQ(host.Version(), 174);
    EXPECT_NE(LogText().find("OrvaBSL: BSLLoadTIFile loaded file " + path + " ("), std::string::npos);

    // The success line is a milestone (level 10).
    log_->SetLogLevel(1);
    // With the level at 1, reloading the same file succeeds and the cleared log stays absent.
    ClearLog();
    EXPECT_EQ(host.BSLLoadTIFile(path.c_str()), 1);
    EXPECT_TRUE(LogText().empty());

    const std::string other = Write("FOO-2-00.txt", "@10000\n01 02 03\n" + VectorLines() + "q\n");
    EXPECT_EQ(host.BSLLoadTIFile(other.c_str()), 1);
    // Three bytes are an odd count, so the last word gets FF as its high byte: 03 becomes FF03.
    EXPECT_STREQ(host.ImageText(), "@100000201FF03");
    // Loading another file clears the name given to the one before.
    EXPECT_EQ(host.Kind(), UNKNOWN);
    EXPECT_EQ(host.Version(), 0);
    EXPECT_STREQ(host.Title(), "");

    // A title longer than the image's title field is cut, never overrun.
    const std::string longTitle(kImageTitleMax + 20, 'T');
    host.NameImage(longTitle.c_str(), KELO, 101);
    EXPECT_EQ(std::string(host.Title()), longTitle.substr(0, kImageTitleMax));
}

TEST_F(HostImage, FailedLoadsChangeNothingAndLogByCause)
{
    struct Failure {
        const char* name;
        std::string content;
        bool logged;
    };
    // A missing q end mark and a missing first @ are refused without a log line; the rest get the
    // not-valid line: a one-byte vector entry, no vectors, an unreadable or too-high address, and
    // vectors running past 0xFFFF.
    const Failure failures[] = {
        {"no-end-mark.txt", "@2600\n80 29 00 26\n" + VectorLines(), false},
        {"no-at.txt", "2600\n80 29\n" + VectorLines() + "q\n", false},
        {"one-byte-vector.txt", "@2600\n80 29\n@FFFE\n00\nq\n", true},
        {"no-vectors.txt", "@2600\n80 29 00 26\nq\n", true},
        {"bad-address.txt", "@zz\n80 29\n" + VectorLines() + "q\n", true},
        {"too-high.txt", "@100000\n80 29\n" + VectorLines() + "q\n", true},
        {"too-many-vectors.txt", "@FFFC\n01 02 03 04 05 06\nq\n", true},
    };

    OrvaBSLHost host(log_.get());
    const Snapshot builtIn(host);
    const std::string good = Write("TX-1-75.txt", "@2600\n01 02\n" + VectorLines() + "q\n");
    // Run once on the built-in image and once after a file load, so failures are shown to keep
    // either kind of image.
    for (const bool afterFile : {false, true}) {
        if (afterFile) {
            ASSERT_EQ(host.BSLLoadTIFile(good.c_str()), 1);
        }
        const Snapshot before(host);
        // Before the file load the state is the built-in one; after it, it differs.
        EXPECT_EQ(before == builtIn, !afterFile);
        for (const Failure& failure : failures) {
            const std::string path = Write(failure.name, failure.content);
            // Cleared before each load so the check sees only that load's lines.
            ClearLog();
            EXPECT_EQ(host.BSLLoadTIFile(path.c_str()), -100) << failure.name;
            EXPECT_TRUE(Snapshot(host) == before) << failure.name;
            const std::string log = LogText();
            if (failure.logged) {
                EXPECT_NE(log.find("OrvaBSL: BSLLoadTIFile: file " + path + " is not a valid TI-Text file ("),
                          std::string::npos)
                    << failure.name;
            } else {
                EXPECT_TRUE(log.empty()) << failure.name << ": " << log;
            }
        }
    }

    // The refusal is logged at level 10, not as an error.
    log_->SetLogLevel(1);
    ClearLog();
    EXPECT_EQ(host.BSLLoadTIFile(Write("x.txt", "@2600\n80 29\nq\n").c_str()), -100);
    EXPECT_TRUE(LogText().empty());
}

TEST_F(HostImage, FilesThatCannotBeOpenedGiveTheErrorNumber)
{
    // Open failures still reach the log at level 1, unlike the success and refusal lines.
    log_->SetLogLevel(1);
    OrvaBSLHost host(log_.get());
    const Snapshot before(host);
    const std::string missing = dir_ + "/missing.txt";
    EXPECT_EQ(host.BSLLoadTIFile(missing.c_str()), -ENOENT);
    // The message gives errno as a number, here 2 for ENOENT.
    EXPECT_NE(LogText().find("OrvaBSL: BSLLoadTIFile got error 2 trying to open datafile " + missing),
              std::string::npos);
    EXPECT_EQ(host.BSLLoadTIFile(dir_.c_str()), -EISDIR);
    EXPECT_EQ(host.BSLLoadTIFile(nullptr), -10);
    EXPECT_TRUE(Snapshot(host) == before);
}

TEST_F(HostImage, AFileLargerThanAnyFirmwareFileIsRefusedBeforeItIsRead)
{
    // Sparse files: one just past the largest firmware file, and one of
    // 1 TiB, which no buffer could hold. Neither is read; the image stays.
    struct Case {
        const char* name;
        std::uint64_t size;
        int result;
    };
    // ftruncate makes sparse files of that size without writing data, so even 1 TiB costs no disk.
    // kImageFileMaxBytes is the largest size taken: that file is read and, holding only zero
    // bytes, refused as not TI-Text; one byte more is -EFBIG.
    for (const Case& c : {Case{"just too large", kImageFileMaxBytes + 1, -EFBIG}, Case{"1 TiB", 1ull << 40, -EFBIG},
                          Case{"the largest taken", kImageFileMaxBytes, kImageNotTIText}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/huge.txt";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const bool sized = ::ftruncate(fileno(file), static_cast<off_t>(c.size)) == 0;
        std::fclose(file);
        // Where the filesystem cannot size the file the test is skipped, not failed.
        if (!sized) GTEST_SKIP() << "no sparse files here";
        OrvaBSLHost host(log_.get());
        const Snapshot before(host);
        EXPECT_EQ(host.BSLLoadTIFile(path.c_str()), c.result);
        EXPECT_TRUE(Snapshot(host) == before);
    }
}

TEST_F(HostImage, ChecksInFixtureIsWhatTheGeneratorMakes)
{
    // ORVA_FIXTURES_DIR and ORVA_BIN_DIR come from the build; the fixture in the source tree must
    // equal the generated file byte for byte.
    const std::string fixture = ReadFile(std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt");
    const std::string generated = ReadFile(std::string(ORVA_BIN_DIR) + "/generated/loader/TX-1-73.txt");
    // Keeps two missing files, both read as empty, from comparing equal.
    ASSERT_FALSE(fixture.empty());
    EXPECT_TRUE(fixture == generated) << "regenerate tests/fixtures/TX-1-73.txt from the build tree";
}

TEST_F(HostImage, FixtureLoadsToTheBuiltInImage)
{
    OrvaBSLHost host(log_.get());
    const std::string path = std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt";
    ASSERT_EQ(host.BSLLoadTIFile(path.c_str()), 1);
    EXPECT_EQ(host.ImageLength(), kBuiltInImageTextLength);
    // Loading the fixture rebuilds exactly the built-in text and vectors.
    EXPECT_TRUE(std::string(host.ImageText()) == BuiltInText());
    EXPECT_EQ(host.Vectors(), BuiltInVectors());
    // Named by the application from the file's name (app/FirmwareFile).
    EXPECT_STREQ(host.Title(), "");
}

TEST_F(HostImage, DumpOfTheBuiltInImage)
{
    OrvaBSLHost host(log_.get());
    const std::string path = dir_ + "/dump.txt";
    EXPECT_EQ(host.BSLWriteTIFile(path.c_str()), 1);
    EXPECT_NE(LogText().find("OrvaBSL: BSLWriteTIFile wrote file " + path + " ("), std::string::npos);

    const std::string dump = ReadFile(path);
    // rfind at position 0 checks that the dump begins with the first segment's marker.
    ASSERT_EQ(dump.rfind("@02600\n", 0), 0u);
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].size(), 32u);
    // The last three lines are the vector marker and two lines of eight uppercase four-digit
    // vectors, 0 to 7 then 8 to 15.
    EXPECT_EQ(lines[lines.size() - 3], "@FFE0");
    char vectorLine[2][40];
    const VectorTable& v = host.Vectors();
    std::snprintf(vectorLine[0], sizeof vectorLine[0], "%04X%04X%04X%04X%04X%04X%04X%04X", v[0], v[1], v[2], v[3], v[4],
                  v[5], v[6], v[7]);
    std::snprintf(vectorLine[1], sizeof vectorLine[1], "%04X%04X%04X%04X%04X%04X%04X%04X", v[8], v[9], v[10], v[11],
                  v[12], v[13], v[14], v[15]);
    EXPECT_EQ(lines[lines.size() - 2], vectorLine[0]);
    EXPECT_EQ(lines[lines.size() - 1], vectorLine[1]);
    // The file ends with a line feed, which getline drops.
    EXPECT_EQ(dump.back(), '\n');

    // Data lines hold 32 digits; a segment may end mid-line, directly followed
    // by the next marker; without line feeds the data part is the image text.
    // The last segment ends on a full line, so the line feed before @FFE0
    // leaves an empty line.
    EXPECT_EQ(lines[lines.size() - 4], "");
    std::string rebuilt;
    // The last four lines, the empty one, the marker and the two vector lines, are left out; every
    // other line is 32 digits or ends right after a six-character marker.
    for (std::size_t i = 0; i + 4 < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t marker = line.find('@');
        if (marker == std::string::npos) {
            EXPECT_EQ(line.size(), 32u) << i;
        } else {
            EXPECT_EQ(line.size(), marker + 6) << i;
        }
        rebuilt += line;
    }
    // Joined without line feeds, the lines give the image text exactly.
    EXPECT_TRUE(rebuilt == host.ImageText());
}

TEST_F(HostImage, DumpLayoutOfASmallImage)
{
    OrvaBSLHost host(log_.get());
    // 18 bytes (36 digits) at 0x2600, then 2 at 0x10000.
    const std::string file =
        "@2600\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11\n@10000\nab cd\n" + VectorLines() + "q\n";
    ASSERT_EQ(host.BSLLoadTIFile(Write("TX-9-99.txt", file).c_str()), 1);
    const std::string path = dir_ + "/small.txt";
    ASSERT_EQ(host.BSLWriteTIFile(path.c_str()), 1);
    // 36 digits fill one 32-digit line and leave 4, which share their line with the next marker;
    // the address is padded to @02600, and ab cd keeps its lower case as cdab.
    EXPECT_EQ(ReadFile(path),
              "@02600\n"
              "010003020504070609080B0A0D0C0F0E\n"
              "1110@10000\n"
              "cdab\n"
              "@FFE0\n"
              "29800001000200030004000500060007\n"
              "00080009000A000B000C000D000E000F\n");
}

TEST_F(HostImage, DumpFailuresGiveTheErrorNumber)
{
    log_->SetLogLevel(1);
    OrvaBSLHost host(log_.get());
    const std::string noFolder = dir_ + "/no/such/folder/dump.txt";
    // The missing folder is reported with the path and errno 2.
    EXPECT_EQ(host.BSLWriteTIFile(noFolder.c_str()), -ENOENT);
    EXPECT_NE(LogText().find("OrvaBSL: BSLWriteTIFile got error 2 trying to open datafile " + noFolder),
              std::string::npos);
    // A full disk is an error, not a dump.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        // /dev/full opens but its writes fail with ENOSPC, which must come back negated, not as a
        // finished dump.
        EXPECT_EQ(host.BSLWriteTIFile("/dev/full"), -ENOSPC);
    }
    EXPECT_EQ(host.BSLWriteTIFile(nullptr), -10);
}

// The names in the test's folder, sorted.
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Sorted so the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails half-way (here the file size limit stands in for a
// full disk) leaves the dump that was there byte for byte, and no stray file.
TEST_F(HostImage, AFailedDumpLeavesTheOldFileAsItWas)
{
    log_->SetLogLevel(1);
    OrvaBSLHost host(log_.get());
    // The old file is compared byte for byte afterwards, so its content need only be recognisable.
    const std::string old = "@02600\n80290026\n@FFE0\nearlier dump, kept\n";
    const std::string path = Write("dump.txt", old);
    ClearLog();

    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered, to 4096 bytes, far below the built-in dump; the hard limit
    // stays so the old limit can be put back.
    const struct rlimit small = {4096, limit.rlim_max};
    // With SIGXFSZ ignored the oversize write fails with EFBIG instead of ending the process.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Limit and handler are restored right after the call, before any expectation runs.
    const int result = host.BSLWriteTIFile(path.c_str());
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, -EFBIG);
    EXPECT_TRUE(ReadFile(path) == old) << "the old dump was damaged";
    // Only the old dump and the log remain: no partial or temporary file is left.
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"dump.txt", "log.txt"}));
    // 27 is EFBIG's number here, and the message names the write step.
    EXPECT_NE(LogText().find("OrvaBSL: BSLWriteTIFile got error 27 trying to write datafile " + path),
              std::string::npos)
        << LogText();
}

// A complete dump replaces the old file, keeps its permissions, and through
// a symbolic link replaces the file it points to.
TEST_F(HostImage, ACompleteDumpReplacesTheOldFile)
{
    OrvaBSLHost host(log_.get());
    const std::string fresh = dir_ + "/fresh.txt";
    ASSERT_EQ(host.BSLWriteTIFile(fresh.c_str()), 1);
    const std::string dump = ReadFile(fresh);
    ASSERT_EQ(dump.rfind("@02600\n", 0), 0u);

    const std::string path = Write("dump.txt", "earlier dump\n");
    // An unusual mode on the old file, to check that the replaced file keeps it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string link = dir_ + "/link.txt";
    ASSERT_EQ(::symlink("dump.txt", link.c_str()), 0);
    // Written through the link: the target dump.txt gets the new content, and the link stays a
    // link.
    ASSERT_EQ(host.BSLWriteTIFile(link.c_str()), 1);
    EXPECT_TRUE(ReadFile(path) == dump);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // No temporary file remains after a successful replace either.
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"dump.txt", "fresh.txt", "link.txt", "log.txt"}));
}

TEST_F(HostImage, ReloadsReplaceTheBufferAndFailuresKeepIt)
{
    // Memory errors themselves are the business of the sanitizer builds (the
    // fuzz build runs this test too); here: a success installs a new buffer,
    // a failure keeps the one held, and the host can be destroyed after both.
    auto host = std::make_unique<OrvaBSLHost>(log_.get());
    const std::string a = Write("TX-1-01.txt", "@2600\n01 02\n" + VectorLines() + "q\n");
    const std::string b = Write("TX-1-02.txt", "@2600\n03 04 05 06\n" + VectorLines() + "q\n");
    const std::string bad = Write("bad.txt", "@2600\n01\nq\n");
    for (int round = 0; round < 6; ++round) {
        // Pointers are compared: a successful load must hand out a different buffer, a failed one
        // the same.
        const char* previous = host->ImageText();
        ASSERT_EQ(host->BSLLoadTIFile(round % 2 ? b.c_str() : a.c_str()), 1);
        EXPECT_NE(host->ImageText(), previous);
        const char* loaded = host->ImageText();
        // bad.txt has a single byte and no vectors, so it is refused with -100.
        ASSERT_EQ(host->BSLLoadTIFile(bad.c_str()), -100);
        EXPECT_EQ(host->ImageText(), loaded);
        // The contents show the good load stayed: 01 02 gives word 0201, and 03 04 05 06 give 0403
        // 0605.
        EXPECT_STREQ(host->ImageText(), round % 2 ? "@0260004030605" : "@026000201");
        // A failed load keeps the name the image was given, too.
        host->NameImage(round % 2 ? "TX-1.02" : "TX-1.01", TALLIX, round % 2 ? 102 : 101);
        ASSERT_EQ(host->BSLLoadTIFile(bad.c_str()), -100);
        EXPECT_EQ(host->Version(), round % 2 ? 102 : 101);
    }
    // The host is destroyed here, inside the test, after loads that both replaced and kept its
    // buffer.
    host.reset();
}
