// The firmware file's name: the title, kind and version read from it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "app/FirmwareFile.h"

namespace {

// One table row: a path passed to the parser, with the title, kind and version it should produce.
struct NameCase {
    const char* path;
    const char* title;
    int kind;
    std::int32_t version;
};

class NameTable : public ::testing::TestWithParam<NameCase> {};

}  // namespace

TEST_P(NameTable, DerivesTitleKindAndVersion)
{
    const NameCase& c = GetParam();
    FirmwareFileName name;
    // Filling the struct with non-zero bytes first shows that the parser writes every field
    // itself, including a zero kind, a zero version and the title's terminator.
    std::memset(&name, 0x5A, sizeof name);
    ParseFirmwareFileName(c.path, &name);
    EXPECT_STREQ(name.title, c.title);
    EXPECT_EQ(name.kind, c.kind);
    EXPECT_EQ(name.version, c.version);
}

// The rows show that both '/' and '\\' directories are stripped and the kind prefix is matched
// regardless of case. They also show that a digit run too long for int32 clamps to INT32_MAX while
// ten digits still fit. An empty path gives "", UNKNOWN and 0.
INSTANTIATE_TEST_SUITE_P(Examples, NameTable,
                         ::testing::Values(NameCase{"TX-1-74.txt", "TX-1.74", TALLIX, 174},
                                           NameCase{"/home/op/firmware/TX-1-74.txt", "TX-1.74", TALLIX, 174},
                                           NameCase{"C:\\Firmware\\TX-1-74.txt", "TX-1.74", TALLIX, 174},
                                           NameCase{"FOO-1-00.txt", "FOO-1.00", UNKNOWN, 100},
                                           NameCase{"tx_2-05.txt", "tx_2.05", TALLIX, 5},
                                           NameCase{"Vapra 2.01.txt", "Vapra 2.01", VAPRA, 201},
                                           NameCase{"PL-1-05 beta.TXT", "PL-1.05 beta.TXT", PELLORA, 105},
                                           NameCase{"KELOX-1-03-rc2.txt", "KELOX-1-03-rc2", KELOX, 1032},
                                           NameCase{"TX.txt", "TX", TALLIX, 0}, NameCase{"TX-.txt", "TX-", TALLIX, 0},
                                           NameCase{"-1-2.txt", "-1.2", UNKNOWN, 12},
                                           NameCase{"TX-123456789012345.txt", "TX-123456789012345", TALLIX, INT32_MAX},
                                           NameCase{"TX-1234567890.txt", "TX-1234567890", TALLIX, 1234567890},
                                           NameCase{"END-1-00.txt", "END-1.00", UNKNOWN, 100},
                                           NameCase{"QUORIN-TE-4-06.txt", "QUORIN-TE-4.06", UNKNOWN, 406},
                                           NameCase{"", "", UNKNOWN, 0}));

TEST(ParseFirmwareFileName, TitleKeepsAtMost64Characters)
{
    // The space after the version leaves kind TALLIX and version 174, while the 100 'x' characters
    // push the name past the title limit.
    const std::string longName = "TX-1-74 " + std::string(100, 'x') + ".txt";
    FirmwareFileName name;
    ParseFirmwareFileName(longName.c_str(), &name);
    // The expected title is the first 64 characters with the '-' at index 4 (between "1" and "74")
    // turned into '.'.
    EXPECT_EQ(std::string(name.title), longName.substr(0, 64).replace(4, 1, "."));
    EXPECT_EQ(name.kind, TALLIX);
    EXPECT_EQ(name.version, 174);

    // ".txt" beyond the 64 characters is not seen.
    const std::string cutName = std::string(62, 'a') + ".txt";
    // 62 letters plus ".txt" is 66 characters, so only ".t" falls within the 64 that are read and
    // the extension is not removed.
    ParseFirmwareFileName(cutName.c_str(), &name);
    EXPECT_EQ(std::string(name.title), std::string(62, 'a') + ".t");
}
