// The record lists' plain helpers: names from equation and user records,
// Base64, the name order and the insertion sort.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "device/DeviceRecords.h"
#include "instrument/InstrumentParse.h"
#include "instrument/RecordLists.h"

namespace {

// Fills a buffer of kRecordNameSize through EquationName and returns what it holds, so each case
// compares plain text.
std::string Equation(const char* text)
{
    char name[kRecordNameSize];
    EquationName(text, name, sizeof name);
    return name;
}

std::string User(const char* text)
{
    char name[kRecordNameSize];
    UserRecordName(text, name, sizeof name);
    return name;
}

// Decodes into a zeroed buffer of size bytes. The returned count must equal the length of the text
// left in the buffer, so every case also checks that DecodeBase64 reports how many bytes it wrote
// before the terminator.
std::string Decoded(const char* text, unsigned size = 64)
{
    std::vector<char> out(size);
    const unsigned n = DecodeBase64(text, out.data(), size);
    EXPECT_EQ(n, std::strlen(out.data()));
    return out.data();
}

// Builds one Record per pair with strcpy, so every name and text must fit its field. It then sorts
// them with SortRecordsByName and returns the texts in their new order. The texts show where each
// record ended, including records whose names tie.
std::vector<std::string> SortedTexts(const std::vector<std::pair<const char*, const char*>>& namesAndTexts)
{
    std::vector<Record> records(namesAndTexts.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::strcpy(records[i].name, namesAndTexts[i].first);
        std::strcpy(records[i].text, namesAndTexts[i].second);
    }
    SortRecordsByName(records.data(), static_cast<int>(records.size()));
    std::vector<std::string> texts;
    for (const Record& r : records)
        texts.push_back(r.text);
    return texts;
}

}  // namespace

TEST(RecordNames, EquationNameStandsInForSpacesAndCommas)
{
    // The underscore becomes a space and the backquote a comma. The name ends at the first space,
    // so " x" is dropped, and a leading space leaves an empty name.
    EXPECT_EQ(Equation("my_eq`2 x"), "my eq,2");
    EXPECT_EQ(Equation("plain"), "plain");
    EXPECT_EQ(Equation(" leading"), "");
    EXPECT_EQ(Equation(""), "");
    // At most 20 characters.
    EXPECT_EQ(Equation("abcdefghijklmnopqrstuvwxyz = 1"), "abcdefghijklmnopqrst");
}

TEST(RecordNames, UserNameIsTheFourthTabField)
{
    // The argument is Base64 text. The name is taken after the third tab up to the next tab or
    // line end, and is cut to 9 characters.
    EXPECT_EQ(User("YQliCWMJTkFNRQl4"), "NAME");           // a\tb\tc\tNAME\tx
    EXPECT_EQ(User("eAl5CXoJQm9i"), "Bob");                // the last field, no tab after it
    EXPECT_EQ(User("YQliCWM="), "");                       // a\tb\tc: fewer than three tabs
    EXPECT_EQ(User("QUJD"), "");                           // ABC
    EXPECT_EQ(User("MQkyCTMJTG9uZ2VyVGhhbk5pbmUJ"), "LongerTha");  // at most 9 characters
    EXPECT_EQ(User("cAlxCXIJQWwNCg=="), "Al");             // the line end is not part of it
    EXPECT_EQ(User(""), "");
}

TEST(RecordNames, NamesFitASmallerField)
{
    char name[4];
    // With a 4-byte buffer both helpers keep 3 characters and the terminator, so the size
    // argument, not kRecordNameSize, bounds the write.
    EquationName("abcdef", name, sizeof name);
    EXPECT_STREQ(name, "abc");
    UserRecordName("YQliCWMJTkFNRQl4", name, sizeof name);
    EXPECT_STREQ(name, "NAM");
}

TEST(Base64, DecodesTheStandardAlphabet)
{
    EXPECT_EQ(Decoded("QUJD"), "ABC");
    EXPECT_EQ(Decoded("QUI="), "AB");
    EXPECT_EQ(Decoded("QQ=="), "A");
    EXPECT_EQ(Decoded("QUI"), "AB");  // without its padding
    EXPECT_EQ(Decoded("Pz8+"), "?" "?>");
    EXPECT_EQ(Decoded("Lz8v"), "/?/");
}

TEST(Base64, PassesOverForeignCharactersAndStopsAtPadding)
{
    // Carriage return, line feed, space, '*' and '-' are skipped rather than ending the decode.
    // The first '=' does end it, so the "QUJD" after "QQ==" adds nothing.
    EXPECT_EQ(Decoded("QU\r\nJD"), "ABC");
    EXPECT_EQ(Decoded("Q U*J-D"), "ABC");
    EXPECT_EQ(Decoded("QQ==QUJD"), "A");
    // One character carries only 6 bits, short of the 8 a byte needs.
    EXPECT_EQ(Decoded("Q"), "");  // a lone character is no byte
}

TEST(Base64, NeverWritesPastTheOutput)
{
    char out[3] = {'x', 'x', 'x'};
    // Eight characters decode to six bytes, but a 3-byte output holds two and the terminator, and
    // the count says 2. With size 1 only the terminator fits, and the count is 0.
    EXPECT_EQ(DecodeBase64("QUJDREVG", out, sizeof out), 2u);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(DecodeBase64("QUJD", out, 1), 0u);
    EXPECT_EQ(out[0], '\0');
}

struct PrecedesCase {
    const char* a;
    const char* b;
    bool precedes;
};

// Google Test calls this overload to print a PrecedesCase in failure messages and parameter
// listings instead of its raw bytes.
void PrintTo(const PrecedesCase& c, std::ostream* os)
{
    *os << '"' << c.a << "\" before \"" << c.b << '"';
}

class NameOrder : public ::testing::TestWithParam<PrecedesCase> {};

TEST_P(NameOrder, ComparesWithoutRegardToCase)
{
    const PrecedesCase& c = GetParam();
    EXPECT_EQ(RecordNamePrecedes(c.a, c.b), c.precedes) << c.a << " before " << c.b;
}

// Names that are equal apart from case precede each other in both directions, so
// RecordNamePrecedes acts as "not after". "Zeta" after "alpha" shows that case is ignored, since
// 'Z' comes below 'a' in character codes. The last pair differs only at its 33rd character, so it
// counts as equal.
INSTANTIATE_TEST_SUITE_P(Pairs, NameOrder,
                         ::testing::Values(PrecedesCase{"a", "b", true}, PrecedesCase{"b", "a", false},
                                           PrecedesCase{"A", "b", true}, PrecedesCase{"B", "a", false},
                                           PrecedesCase{"a", "A", true}, PrecedesCase{"A", "a", true},
                                           PrecedesCase{"ab", "abc", true}, PrecedesCase{"abc", "ab", false},
                                           PrecedesCase{"", "x", true}, PrecedesCase{"x", "", false},
                                           PrecedesCase{"", "", true}, PrecedesCase{"Zeta", "alpha", false},
                                           // Only 32 characters are compared.
                                           PrecedesCase{"abcdefghijklmnopqrstuvwxyz012345X",
                                                        "abcdefghijklmnopqrstuvwxyz012345A", true}));

TEST(RecordSort, EqualNamesEndInReverseOrderOfArrival)
{
    // "A" and "a" tie; "A" arrived second and "a" third, yet "a 3" ends first. Three equal names
    // arriving as 1, 2, 3 come back as 3, 2, 1. An empty list is passed with count 0 and comes
    // back empty.
    EXPECT_EQ(SortedTexts({{"b", "b 1"}, {"A", "A 2"}, {"a", "a 3"}}), (std::vector<std::string>{"a 3", "A 2", "b 1"}));
    EXPECT_EQ(SortedTexts({{"x", "1"}, {"x", "2"}, {"x", "3"}}), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(SortedTexts({{"delta", "d"}, {"Bravo", "b"}, {"charlie", "c"}, {"alpha", "a"}}),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SortedTexts({}), std::vector<std::string>{});
}

TEST(RecordLists, AllocatesClearedRecordsAndFrees)
{
    RecordList list;
    // Each record comes back with an empty name and text.
    ASSERT_TRUE(AllocateRecords(&list, 3));
    EXPECT_EQ(list.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.records[i].name[0], '\0');
        EXPECT_EQ(list.records[i].text[0], '\0');
    }
    // Asking for 0 records on the list that holds 3 succeeds and leaves a count of 0 and a null
    // pointer.
    EXPECT_TRUE(AllocateRecords(&list, 0));
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.records, nullptr);
    EXPECT_STREQ(RecordTypeName(kRecordEquation), "eqn");
    EXPECT_STREQ(RecordTypeName(kRecordUser), "user");
    // A type other than the two record kinds has no name and gives nullptr.
    EXPECT_EQ(RecordTypeName(3), nullptr);
}

TEST(InstrumentParse, ValueLinesNumbersAndRevision)
{
    char out[8];
    // One leading line break is skipped, and the value ends at the next carriage return. The count
    // excludes the terminator.
    EXPECT_EQ(ReadValueLine("\r\nABC\r\n>", out, 7), 3u);
    EXPECT_STREQ(out, "ABC");
    EXPECT_EQ(ReadValueLine("\r\r\nX", out, 7), 0u);  // only one "\r" is skipped
    // With a limit of 7 the value is cut to 7 characters, and the eighth byte of out takes the
    // terminator.
    EXPECT_EQ(ReadValueLine("0123456789", out, 7), 7u);
    EXPECT_STREQ(out, "0123456");

    std::int32_t n = 0;
    // The number is read after the first line break. "42\r\n>" fails because what follows the
    // break is ">", not a number.
    EXPECT_TRUE(ReadNumberAfterLineBreak("\r\n-42\r\n>", &n));
    EXPECT_EQ(n, -42);
    EXPECT_TRUE(ReadNumberAfterLineBreak("17", &n));  // no line break: from the start
    EXPECT_EQ(n, 17);
    EXPECT_FALSE(ReadNumberAfterLineBreak("42\r\n>", &n));
    // 2147483648 is one past the int32 maximum and is refused, while INT32_MIN, -2147483648, is
    // accepted.
    EXPECT_FALSE(ReadNumberAfterLineBreak("\r2147483648\r\n>", &n));
    EXPECT_TRUE(ReadNumberAfterLineBreak("\r-2147483648\r\n>", &n));
    EXPECT_EQ(n, INT32_MIN);

    int count = 0;
    EXPECT_TRUE(ReadRecordCount(" \r\n12\r\n>", &count));
    EXPECT_EQ(count, 12);
    EXPECT_FALSE(ReadRecordCount("\rnone\r\n>", &count));

    // The revision is the first character that is not white space. Nothing past the first 32
    // characters is looked at, so 32 spaces and then "C" gives 0.
    EXPECT_EQ(ReadHardwareRevision("\r C\r\n>"), 'C');
    EXPECT_EQ(ReadHardwareRevision("B"), 'B');
    EXPECT_EQ(ReadHardwareRevision(" \r\n "), 0);
    EXPECT_EQ(ReadHardwareRevision((std::string(32, ' ') + "C").c_str()), 0);  // only the first 32 count
}

TEST(InstrumentParse, KindOfAConnectedDeviceComesFromItsVersionTextOrTheOldKelo)
{
    struct Case {
        const char* versionText;
        bool newFirmware;
        LoggerKind loggerKind;
        InstrumentKind kind;
        const char* shown;
    };
    const Case cases[] = {
        {"TX 1.73", true, kLoggerUnknown, TALLIX, "TX 1.73"},
        {"  KELOX 2.05\r", true, kLoggerKelox, KELOX, "KELOX 2.05"},
        {"", false, kLoggerKelo, KELO, ""},             // answers "show", not "get -ver"
        {"", false, kLoggerKelox, UNKNOWN, ""},         // only the Kelo predates "get -ver"
        {"ZZ 1.00", true, kLoggerUnknown, UNKNOWN, "ZZ 1.00"},
    };
    // shown starts as "(untouched)" so each case proves that KindOfConnectedDevice writes it, even
    // as an empty string for old firmware. New firmware's text comes back without its leading
    // spaces and trailing "\r", and an unrecognised text still comes back in shown.
    for (const Case& c : cases) {
        LoggerSettings settings{};
        std::strncpy(settings.versionText, c.versionText, sizeof settings.versionText - 1);
        settings.newFirmware = c.newFirmware;
        settings.loggerKind = c.loggerKind;
        std::string shown = "(untouched)";
        EXPECT_EQ(KindOfConnectedDevice(settings, &shown), c.kind) << c.versionText;
        EXPECT_EQ(shown, c.shown);
    }
}
