/*
 * Checks the device layer's parsing helpers one at a time, each fed literal text or numbers. The
 * helpers covered are: logger codes to kinds and type names, kind and version to capability masks,
 * raw answers to a class, and the small string helpers the transactions use. Version lines and the
 * old firmware's "show" answers become fields plus an error result or a sum of error weights. The
 * time conversion counts seconds from local midnight at the start of 2000. No state is shared:
 * each test builds its own buffers and LoggerSettings, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/DeviceParse.h"

namespace {

struct KindCase {
    const char* code;
    int kind;
    const char* typeName;
};

class LoggerKindTable : public ::testing::TestWithParam<KindCase> {};

// The kind read from the code is fed back through LoggerTypeName, so each row checks both
// mappings.
TEST_P(LoggerKindTable, CodeGivesKindAndTypeName)
{
    const KindCase& c = GetParam();
    EXPECT_EQ(LoggerKindFromCode(c.code), c.kind);
    EXPECT_STREQ(LoggerTypeName(LoggerKindFromCode(c.code)), c.typeName);
}

// Codes match without regard to case ("kelox", "tx", "quorin_cal"), but only as whole codes. "TXX"
// is unknown although it starts with "TX", and an empty code is kind 0, "Unknown".
INSTANTIATE_TEST_SUITE_P(Codes, LoggerKindTable,
                         ::testing::Values(KindCase{"KELO", 2, "Kelo"}, KindCase{"KELOB", 6, "Kelob"},
                                           KindCase{"kelox", 3, "Kelox"}, KindCase{"PL", 4, "Pellora"},
                                           KindCase{"QW", 5, "Quarrow"}, KindCase{"QCD", 8, "QUORIN Comm Dev"},
                                           KindCase{"quorin_cal", 9, "QUORIN Calibrator"}, KindCase{"tx", 10, "Tallix"},
                                           KindCase{"TELVO", 11, "Telvo"}, KindCase{"GVK", 12, "Gorvik"},
                                           KindCase{"TXX", 0, "Unknown"}, KindCase{"", 0, "Unknown"}));

// Kind, firmware flag and version go in; the mask is what CapabilitiesFor must return for them.
struct CapabilityCase {
    int kind;
    bool newFirmware;
    int version;
    CapabilityMask mask;
};

class CapabilityTable : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilityTable, KindAndVersionGiveMask)
{
    const CapabilityCase& c = GetParam();
    EXPECT_EQ(CapabilitiesFor(c.kind, c.newFirmware, c.version), c.mask) << "kind " << c.kind << " v" << c.version;
}

// For kinds 3, 4 and 6, each later version keeps every bit of the mask before it and adds more, so
// the rows walk the version thresholds in order. Kind 2 at 110 differs only by the firmware flag.
// Kind 0, and kind 5 at 300, share 0x00001005, the mask the login tests expect for an unknown
// logger.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CapabilityTable,
    ::testing::Values(CapabilityCase{2, false, 110, 0x0000331C}, CapabilityCase{2, true, 110, 0x0000371F},
                      CapabilityCase{3, true, 104, 0x00007737}, CapabilityCase{3, true, 105, 0x000077B7},
                      CapabilityCase{3, true, 108, 0x000077F7}, CapabilityCase{3, true, 112, 0x0000FFF7},
                      CapabilityCase{3, true, 114, 0x0007FFF7}, CapabilityCase{3, true, 118, 0x00C7FFF7},
                      CapabilityCase{3, true, 119, 0x00E7FFF7}, CapabilityCase{3, true, 200, 0x01E7FFF7},
                      CapabilityCase{3, true, 202, 0x05E7FFF7}, CapabilityCase{4, true, 104, 0x00004503},
                      CapabilityCase{4, true, 105, 0x00004583}, CapabilityCase{4, true, 109, 0x00024583},
                      CapabilityCase{6, true, 203, 0x000074BE}, CapabilityCase{6, true, 204, 0x000474BE},
                      CapabilityCase{8, true, 100, 0x00003007}, CapabilityCase{9, true, 100, 0x00010026},
                      CapabilityCase{10, true, 173, 0x001D3083}, CapabilityCase{11, true, 100, 0x05E3FFF7},
                      CapabilityCase{12, true, 100, 0x07C3F6F7}, CapabilityCase{0, true, 100, 0x00001005},
                      CapabilityCase{5, true, 300, 0x00001005}));

struct ClassifyCase {
    const char* received;
    const char* command;
    int result;
};

class ClassifyTable : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTable, Classifies)
{
    const ClassifyCase& c = GetParam();
    EXPECT_EQ(ClassifyAnswer(c.received, c.command), c.result) << c.received;
}

// A "?", "ERROR" or "Unsupported" marks a refusal even with no line end or prompt, as the lone "?"
// shows. An echo is the sent command, carriage return included, coming back ahead of the answer.
// Rows with neither are kDevOk.
INSTANTIATE_TEST_SUITE_P(Answers, ClassifyTable,
                         ::testing::Values(ClassifyCase{"\rTX 1.73\r\n>", "get -ver\r", kDevOk},
                                           ClassifyCase{"\rERROR\r\n>", "get -ver\r", kDevRefused},
                                           ClassifyCase{"\rUnsupported\r\n>", "get -x\r", kDevRefused},
                                           // A '?' anywhere refuses: where the firmware puts the '?'
                                           // of its refusal is not known, so a value holding one
                                           // cannot be told from a refusal.
                                           ClassifyCase{"\rname=a?b\r\n>", "get -i\r", kDevRefused},
                                           ClassifyCase{"\rWhy?\r\n>", "get -site\r", kDevRefused},
                                           ClassifyCase{"?", "get -ver\r", kDevRefused},
                                           ClassifyCase{"get -sn\r\r12345\r\n>", "get -sn\r", kDevEcho},
                                           // An echo wins over a refusal in the same text.
                                           ClassifyCase{"get -sn\r?\r\n>", "get -sn\r", kDevEcho},
                                           // The command without its carriage return is no echo.
                                           ClassifyCase{"\rget -sn 5\r\n>", "get -sn\r", kDevOk}));

TEST(DeviceParse, EmptyAnswerNeedsTwoCarriageReturnsAndPrompt)
{
    // Only "\r\r>" counts, with anything allowed after it. A line feed before the prompt, a single
    // carriage return or no text at all is not an empty answer.
    EXPECT_TRUE(IsEmptyAnswer("\r\r>"));
    EXPECT_TRUE(IsEmptyAnswer("\r\r>more"));
    EXPECT_FALSE(IsEmptyAnswer("\r\r\n>"));
    EXPECT_FALSE(IsEmptyAnswer("\r>"));
    EXPECT_FALSE(IsEmptyAnswer(""));
}

TEST(DeviceParse, AWriteOfOldFirmwareIsConfirmedByItsPrompt)
{
    // New firmware confirms a write with "OK"; old firmware only brings back a carriage return and
    // its prompt.
    EXPECT_STREQ(WriteConfirmation(true), "OK");
    EXPECT_STREQ(WriteConfirmation(false), "\r>");
    EXPECT_TRUE(TextContains("\rOK\r\n>", WriteConfirmation(true)));
    EXPECT_TRUE(TextContains("\r>", WriteConfirmation(false)));
    // A new firmware's value line is no confirmation.
    EXPECT_FALSE(TextContains("\r15\r\n>", WriteConfirmation(true)));
}

TEST(DeviceParse, TextContainsLooksPastAZeroByteOnlyWhenGivenTheSize)
{
    // The array has no terminator and a zero in its middle. The sized form searches all three
    // bytes and finds the '$'; the plain form stops at the zero.
    const char reply[] = {'\r', '\0', '$'};
    EXPECT_TRUE(TextContains({reply, sizeof reply}, "$"));
    EXPECT_FALSE(TextContains(reply, "$"));  // a zero-terminated text ends at its zero
    EXPECT_TRUE(TextContains("\rOK\r\n>", "OK"));
    EXPECT_FALSE(TextContains("", "OK"));
}

TEST(DeviceParse, CopyBoundedNeverWritesPastCapacity)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // CopyBounded keeps room for the terminator: capacity 5 copies four characters, puts the zero
    // in the fifth byte and returns 4, leaving the sixth untouched. Capacity 0 writes nothing, not
    // even a zero.
    EXPECT_EQ(CopyBounded(buffer, 5, "abcdefgh"), 4u);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(CopyBounded(buffer, 8, "ab"), 2u);
    EXPECT_STREQ(buffer, "ab");
    buffer[0] = 'q';
    EXPECT_EQ(CopyBounded(buffer, 0, "ab"), 0u);
    EXPECT_EQ(buffer[0], 'q');
}

TEST(DeviceParse, ReadWordIsBoundedAndSkipsLeadingSpace)
{
    char word[9];
    // ReadWord skips leading white space and stops at the next white space or after the 8
    // characters allowed, returning the count. The 9-byte buffer holds those 8 and the terminator.
    EXPECT_EQ(ReadWord("  KELO0001 rest", word, 8), 8u);
    EXPECT_STREQ(word, "KELO0001");
    EXPECT_EQ(ReadWord("ABCDEFGHIJK", word, 8), 8u);
    EXPECT_STREQ(word, "ABCDEFGH");
    // White space alone holds no word, so the result is 0 and an empty string.
    EXPECT_EQ(ReadWord(" \r\n", word, 8), 0u);
    EXPECT_STREQ(word, "");
}

TEST(DeviceParse, TrimSpaceRemovesBothEnds)
{
    char text[] = "\r\n TX 1.73 \r\n";
    // Trims carriage returns, line feeds, spaces and tabs in place from both ends; a text of
    // nothing else becomes empty.
    TrimSpace(text);
    EXPECT_STREQ(text, "TX 1.73");
    char blank[] = " \t ";
    TrimSpace(blank);
    EXPECT_STREQ(blank, "");
}

struct VersionCase {
    const char* answer;
    int result;
    const char* text;
    const char* code;
    int version;
};

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, ReadsVersionLine)
{
    const VersionCase& c = GetParam();
    VersionLine line{};
    EXPECT_EQ(ParseVersionAnswer(c.answer, &line), c.result);
    // The fields are checked only for parsed lines; the failing rows leave them unchecked.
    if (c.result == kVersionParsed) {
        EXPECT_STREQ(line.text, c.text);
        EXPECT_STREQ(line.code, c.code);
        EXPECT_EQ(line.version, c.version);
    }
}

// Leading carriage returns are skipped, and the code is the word before the space. The stored text
// keeps at most 20 characters, so the hardware note is cut to "KELOX 1.19 for hardw". A line cut
// off before its end is incomplete, while letters, a bare dot or a sign make it unreadable.
// 9999.99 reads as 9999 * 100 + 99 = 999999.
INSTANTIATE_TEST_SUITE_P(Lines, VersionTable,
                         ::testing::Values(VersionCase{"\rTX 1.73\r\n>", kVersionParsed, "TX 1.73", "TX", 173},
                                           VersionCase{"\r\rtx 1.73\r\n>", kVersionParsed, "tx 1.73", "tx", 173},
                                           VersionCase{"\rTX 2.0\r\n>", kVersionParsed, "TX 2.0", "TX", 200},
                                           VersionCase{"\rTX 1.234\r\n>", kVersionParsed, "TX 1.234", "TX", 123},
                                           VersionCase{"\rKELOX 1.19 for hardware rev C\r\n>", kVersionParsed,
                                                       "KELOX 1.19 for hardw", "KELOX", 119},
                                           VersionCase{"\rTX 1.73", kVersionIncomplete, "", "", 0},
                                           VersionCase{"\rTX x.yz\r\n>", kVersionUnreadable, "", "", 0},
                                           VersionCase{"\r.\r\n>", kVersionUnreadable, "", "", 0},
                                           // A major of more than four digits would overflow
                                           // major * 100: no version (found by fuzzing).
                                           VersionCase{"\rTX 9999.99\r\n>", kVersionParsed, "TX 9999.99", "TX",
                                                       999999},
                                           VersionCase{"\rTX 1111111111.111\r\n>", kVersionUnreadable, "", "", 0},
                                           VersionCase{"\rTX 12345.1\r\n>", kVersionUnreadable, "", "", 0},
                                           VersionCase{"\rTX -2.05\r\n>", kVersionUnreadable, "", "", 0}));

TEST(DeviceParse, LoaderAcknowledgeNeedsPlusAndFourCharacters)
{
    // "+12+" is four characters from plus to plus. Carriage returns may come first, but any other
    // character before the first '+' refuses, and "+1+" is one character short.
    EXPECT_TRUE(IsLoaderAcknowledge("+12+"));
    EXPECT_TRUE(IsLoaderAcknowledge("\r\r+12+\r"));
    EXPECT_FALSE(IsLoaderAcknowledge("+1+"));
    EXPECT_FALSE(IsLoaderAcknowledge("a+12+"));
}

// A complete "show" answer of a 1.10 logger, with all five labels.
const char kShow110[] = "\rID: KELO0001\r\nVersion: 1.10\r\nRadio: 2\r\nWake: 15\r\nResets: 7\r\n>";

TEST(DeviceParse, ShowAnswerFillsEveryLabel)
{
    LoggerSettings settings{};
    std::int32_t resets = 0;
    // The result is a sum of error weights, so 0 means no label failed.
    EXPECT_EQ(ParseShowAnswer(kShow110, &settings, &resets), 0);
    EXPECT_STREQ(settings.deviceName, "KELO0001");
    EXPECT_STREQ(settings.versionText, "1.10");
    EXPECT_EQ(settings.version, 110);
    EXPECT_EQ(settings.radioMode, 2u);
    EXPECT_EQ(settings.measurementInterval, 15);
    EXPECT_EQ(resets, 7);
}

TEST(DeviceParse, ShowAnswerBelow110IsNotSupported)
{
    LoggerSettings settings{};
    std::int32_t resets = 0;
    // Version 1.09 is below 110, which gives kDevUnsupportedDevice, yet the version number is
    // stored first.
    EXPECT_EQ(ParseShowAnswer("\rID: KELO0001\r\nVersion: 1.09\r\nRadio: 2\r\n>", &settings, &resets),
              kDevUnsupportedDevice);
    EXPECT_EQ(settings.version, 109);
    EXPECT_EQ(settings.radioMode, 0u);  // not read any more
}

TEST(DeviceParse, ShowAnswerSumsErrorWeightsAndKeepsAbsentFields)
{
    LoggerSettings settings{};
    settings.measurementInterval = 42;
    std::int32_t resets = 3;
    // No name value, radio and resets unreadable, no Wake label at all.
    EXPECT_EQ(ParseShowAnswer("\rVersion: 1.20\r\nRadio: x\r\nResets: -\r\nID:", &settings, &resets), 1 + 4 + 16);
    EXPECT_EQ(settings.version, 120);
    EXPECT_EQ(settings.measurementInterval, 42);
    EXPECT_EQ(resets, 3);
}

// Numbers too large for their fields are unreadable values, not overflows
// (found by fuzzing: "Version: 1111111111.111" overflowed major * 100).
TEST(DeviceParse, ShowAnswerNumbersTooLargeAreUnreadable)
{
    LoggerSettings settings{};
    std::int32_t resets = 5;
    // The overflowing version is unreadable rather than wrapped, and version keeps its 0.
    EXPECT_EQ(ParseShowAnswer("ID:1\r\nVersion: 1111111111.111", &settings, &resets), kDevUnsupportedDevice);
    EXPECT_EQ(settings.version, 0);
    settings.version = 150;  // what an earlier answer left
    // Both answers have an unreadable version, yet the first ends as kDevUnsupportedDevice and
    // this one only carries weight 2. What differs is the version kept from before: 0 there, 150
    // here.
    EXPECT_EQ(ParseShowAnswer("ID:1\r\nVersion: -2.05\r\n>", &settings, &resets), 2);
    EXPECT_EQ(settings.version, 150);
    settings = LoggerSettings{};
    settings.measurementInterval = 42;
    // Radio and Wake are too large for their fields and cost 4 and 8, 12 in all. The resets value
    // is the smallest 32-bit integer, which fits and is read.
    EXPECT_EQ(ParseShowAnswer("\rID: K1\r\nVersion: 1.20\r\nRadio: 99999999999\r\nWake: 2147483648\r\n"
                              "Resets: -2147483648\r\n>",
                              &settings, &resets),
              4 + 8);
    EXPECT_EQ(settings.version, 120);
    EXPECT_EQ(settings.radioMode, 0u);
    EXPECT_EQ(settings.measurementInterval, 42);
    EXPECT_EQ(resets, -2147483647 - 1);
}

TEST(DeviceParse, ShowIdReadsAtMostEightCharacters)
{
    char id[9];
    // A 9-byte buffer keeps at most 8 characters of the ID. A missing label, or nothing after
    // "ID:", is a bad answer, and the missing label also leaves the buffer empty.
    EXPECT_EQ(ParseShowId("\rID: ABCDEFGHIJ\r\n>", id, sizeof id), kDevOk);
    EXPECT_STREQ(id, "ABCDEFGH");
    EXPECT_EQ(ParseShowId("\rVersion: 1.10\r\n>", id, sizeof id), kDevBadAnswer);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(ParseShowId("\rID:", id, sizeof id), kDevBadAnswer);
}

TEST(DeviceParse, OrvaSecondsCountFromLocal2000)
{
    // 2000-01-02 00:00:00 UTC, seen from a zone five hours east: its local
    // midnight is five hours earlier in UTC.
    const std::time_t utcMidnight = 946684800 + 86400;
    // The count is the UTC time plus the zone's offset east, minus 946684800, so local midnight of
    // 2000-01-02 is 86400 in every zone. Here 946771200 + 0 - 946684800 = 86400; five hours east,
    // (946771200 - 18000) + 18000 - 946684800 = 86400.
    EXPECT_EQ(OrvaSecondsAt(utcMidnight, 0), 86400);
    EXPECT_EQ(OrvaSecondsAt(utcMidnight - 5 * 3600, 5 * 3600), 86400);
    EXPECT_EQ(OrvaSecondsAt(utcMidnight + 8 * 3600, -8 * 3600), 86400);
}

}  // namespace
