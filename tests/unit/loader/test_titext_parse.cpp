/*
 * Drives ParseTIText over a table of TI-Text files and checks either the compact text it builds or
 * the fault it reports. It then checks the vector table, that reading stops at the given size, and
 * how much output empty segments produce. On success the call returns 1 and fills image.text with
 * "@" plus a five-digit address for each segment, followed by its bytes swapped in pairs. On
 * failure it returns -100, sets the fault and leaves the image empty. Most files end with
 * VectorLines() and "q", except in the rows that test those parts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "loader/TITextImage.h"
#include "support/FirmwareImage.h"

namespace {

// One table row: name becomes the test's name through the naming lambda, result is the expected
// return (1 or -100), and text is compared only when result is 1.
struct LoadCase {
    const char* name;
    std::string file;
    int result;
    TITextFault fault;
    const char* text;  // expected compact text on success
};

// Builds the string from exactly length characters, so extra or lost output cannot hide behind a
// terminating zero; the strlen check in the test covers the terminator separately.
std::string Text(const TITextImage& image)
{
    return std::string(image.text.get(), image.length);
}

class ParseTable : public ::testing::TestWithParam<LoadCase> {};

}  // namespace

TEST_P(ParseTable, GivesCompactTextOrRefuses)
{
    const LoadCase& c = GetParam();
    TITextImage image;
    TITextFault fault = TITextFault::kNone;
    // The fault starts as kNone, so success rows check that the parser leaves it at kNone.
    EXPECT_EQ(ParseTIText(c.file.data(), c.file.size(), &image, &fault), c.result);
    EXPECT_EQ(fault, c.fault);
    if (c.result == 1) {
        ASSERT_NE(image.text, nullptr);
        EXPECT_EQ(Text(image), c.text);
        EXPECT_EQ(std::strlen(image.text.get()), image.length);
    } else {
        EXPECT_EQ(image.text, nullptr);  // untouched
        EXPECT_EQ(image.length, 0u);
    }
}

// Worked example for WordsSwapped: address 2600 is padded to five digits as 02600, and bytes 80 29
// 00 26 are written as 2980 then 2600. With an odd count the last byte gets FF as its partner, so
// 01 02 03 gives 0201FF03. The vector segment from VectorLines adds nothing to the text.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseTable,
    ::testing::Values(
        LoadCase{"WordsSwapped", "@2600\n80 29 00 26\n" + VectorLines() + "q\n", 1, TITextFault::kNone,
                 "@0260029802600"},
        LoadCase{"OddCountEndsWithFF", "@2600\n01 02 03\n" + VectorLines() + "q\n", 1, TITextFault::kNone,
                 "@026000201FF03"},
        LoadCase{"OneDigitLeftOverFilledWithF", "@2600\n01 02 0\n" + VectorLines() + "q\n", 1, TITextFault::kNone,
                 "@026000201FF0F"},
        LoadCase{"SegmentAt10000", "@10000\nAB CD\n" + VectorLines() + "q\n", 1, TITextFault::kNone, "@10000CDAB"},
        LoadCase{"FB00DroppedFE00Kept", "@FB00\n11 22\n@FE00\n33 44\n" + VectorLines() + "q\n", 1, TITextFault::kNone,
                 "@0FE004433"},
        LoadCase{"FA00AndFDFEDroppedF9FEAndFDFFKept",
                 "@F9FE\n01 02\n@FA00\n03 04\n@FDFE\n05 06\n@FDFF\n07 08\n" + VectorLines() + "q\n", 1,
                 TITextFault::kNone, "@0F9FE0201@0FDFF0807"},
        LoadCase{"BlanksTabsAndReturns", "@2600\r\n80\t29  00 \r26\r\n" + VectorLines() + "q\r\n", 1,
                 TITextFault::kNone, "@0260029802600"},
        LoadCase{"LowerCaseKeptAsWritten", "@2600\nab cd ef 01\n" + VectorLines() + "q\n", 1, TITextFault::kNone,
                 "@02600cdab01ef"},
        LoadCase{"SegmentsInFileOrder", "@3000\n01 02\n@2600\n03 04\n" + VectorLines() + "q\n", 1, TITextFault::kNone,
                 "@030000201@026000403"},
        LoadCase{"OnlyVectorsGiveEmptyText", VectorLines() + "q\n", 1, TITextFault::kNone, ""},
        LoadCase{"TextAfterEndMarkIgnored", "@2600\n01 02\n" + VectorLines() + "q\n@3000\nzz\n", 1, TITextFault::kNone,
                 "@026000201"},
        LoadCase{"HighestSegmentFits", "@FFFFE\n01 02\n" + VectorLines() + "q\n", 1, TITextFault::kNone, "@FFFFE0201"},
        LoadCase{"NoEndMark", "@2600\n80 29 00 26\n" + VectorLines(), -100, TITextFault::kNotTIText, ""},
        LoadCase{"NoLeadingAt", "\n@2600\n80 29\n" + VectorLines() + "q\n", -100, TITextFault::kNotTIText, ""},
        LoadCase{"Empty", "", -100, TITextFault::kNotTIText, ""},
        LoadCase{"EndMarkBehindZeroByte", std::string("@2600\n01 02\n") + VectorLines() + '\0' + "q\n", -100,
                 TITextFault::kNotTIText, ""},
        LoadCase{"OneByteVectorAtFFFE", "@2600\n01 02\n@FFFE\n00\nq\n", -100, TITextFault::kIncompleteVector, ""},
        LoadCase{"NoVectorSegment", "@2600\n01 02\nq\n", -100, TITextFault::kNoVectors, ""},
        LoadCase{"UnreadableAddress", "@xyz\n01 02\n" + VectorLines() + "q\n", -100, TITextFault::kBadAddress, ""},
        LoadCase{"NoLineFeedAfterAddress", "@2600 01 02 @FFE0 01 02q", -100, TITextFault::kNoLineFeed, ""},
        LoadCase{"AddressOf100000", "@100000\n01 02\n" + VectorLines() + "q\n", -100, TITextFault::kAddressTooHigh, ""},
        LoadCase{"HugeAddressDoesNotWrap", "@1000000002600\n01 02\n" + VectorLines() + "q\n", -100,
                 TITextFault::kAddressTooHigh, ""},
        LoadCase{"NegativeAddress", "@-1\n01 02\n" + VectorLines() + "q\n", -100, TITextFault::kAddressTooHigh, ""},
        LoadCase{"SegmentRunningPastFFFFF", "@FFFFE\n01 02 03\n" + VectorLines() + "q\n", -100,
                 TITextFault::kAddressTooHigh, ""},
        LoadCase{"SeventeenVectorWords", VectorLines() + "01 02\nq\n", -100, TITextFault::kTooManyVectors, ""},
        LoadCase{"VectorsFromFFF0RunningOver", "@FFF0\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12\nq\n",
                 -100, TITextFault::kTooManyVectors, ""}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(ParseTIText, VectorWordsLowByteFirstAndUnsetSlotsFFFF)
{
    TITextImage image;
    // The vector slot is (address - FFE0) / 2: FFF0 gives slot 8, so 34 12 cd ab fills slots 8 and
    // 9 as 0x1234 and 0xABCD, and FFFE gives slot 15. Slots that no segment reaches stay 0xFFFF.
    const std::string file = "@2600\n01 02\n@FFF0\n34 12 cd ab\n@FFFE\n00 26\nq\n";
    ASSERT_EQ(ParseTIText(file.data(), file.size(), &image), 1);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(image.vectors[slot], 0xFFFF) << slot;
    EXPECT_EQ(image.vectors[8], 0x1234);
    EXPECT_EQ(image.vectors[9], 0xABCD);
    for (int slot = 10; slot < 15; ++slot)
        EXPECT_EQ(image.vectors[slot], 0xFFFF) << slot;
    EXPECT_EQ(image.vectors[15], 0x2600);

    // After VectorLines every slot is set: slot 0 reads 0x2980 and slots 1 to 15 hold their own
    // index, which the loop checks.
    TITextImage full;
    const std::string vectors = "@2600\n01 02\n" + VectorLines() + "q\n";
    ASSERT_EQ(ParseTIText(vectors.data(), vectors.size(), &full), 1);
    EXPECT_EQ(full.vectors[0], 0x2980);
    for (int slot = 1; slot < 16; ++slot)
        EXPECT_EQ(full.vectors[slot], slot);
}

TEST(ParseTIText, ReadsOnlyTheBytesGiven)
{
    // No terminating zero: the parser must stop at size.
    const std::string file = "@2600\n01 02\n" + VectorLines() + "q";
    // Copying into a buffer of exactly file.size() bytes leaves no zero after the q, so reading
    // one byte past size would run off the allocation.
    std::unique_ptr<char[]> exact(new char[file.size()]);
    std::memcpy(exact.get(), file.data(), file.size());
    TITextImage image;
    EXPECT_EQ(ParseTIText(exact.get(), file.size(), &image), 1);
    EXPECT_EQ(Text(image), "@026000201");
    // Cut before the end mark it is no TI-Text.
    EXPECT_EQ(ParseTIText(exact.get(), file.size() - 1, &image), -100);
    // Null data with a nonzero size is refused with -100.
    EXPECT_EQ(ParseTIText(nullptr, 10, &image), -100);
}

TEST(ParseTIText, ManyEmptySegmentsStayCompactAndBounded)
{
    // Each "@0" gives a six-character marker: far more text than file.
    std::string file;
    // Each "@0" without data yields "@00000", so 5000 of them give 5000 * 6 = 30000 characters
    // from 10000 input bytes; the length check shows the output grows to fit.
    for (int i = 0; i < 5000; ++i)
        file += "@0";
    file += VectorLines() + "q\n";
    TITextImage image;
    ASSERT_EQ(ParseTIText(file.data(), file.size(), &image), 1);
    EXPECT_EQ(image.length, 5000u * 6);
    EXPECT_EQ(std::strncmp(image.text.get(), "@00000@00000", 12), 0);
}
