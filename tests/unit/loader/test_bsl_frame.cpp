// Frames, checksums and answers of the loader protocol, without a port.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader/BSLFrame.h"

namespace {

// Eight guard bytes of '#' follow the capacity the builder is told about and are checked
// afterwards; a failed build gives an empty string.
std::string Build(char letter, const std::string& payload, std::size_t capacity = kBSLMaxFrame, int* result = nullptr)
{
    std::vector<char> out(capacity + 8, '#');  // the tail shows any write past capacity
    const int n = BSLBuildFrame(letter, payload.data(), payload.size(), out.data(), capacity);
    if (result) *result = n;
    for (std::size_t i = capacity; i < out.size(); ++i)
        EXPECT_EQ(out[i], '#') << "written past the buffer at " << i;
    return n < 0 ? std::string() : std::string(out.data(), static_cast<std::size_t>(n));
}

// Room for kBSLMaxNumbers five-digit numbers and a NUL.
std::string Numbers(const std::vector<std::uint32_t>& numbers, bool fiveDigit, int* result = nullptr)
{
    char out[kBSLMaxNumbers * 5 + 1];
    const int n = BSLFormatNumbers(numbers.data(), static_cast<unsigned>(numbers.size()), fiveDigit, out, sizeof out);
    if (result) *result = n;
    return n < 0 ? std::string() : std::string(out, static_cast<std::size_t>(n));
}

}  // namespace

// Even with no payload the separator counts toward the sum; the frame is letter, separator, four
// hex digits and a carriage return.
TEST(BSLFrame, TheVersionQueryIsGSeparatorAndChecksum0095)
{
    // 103 + 46 = 149 = 0x95
    EXPECT_EQ(BSLChecksum('g', nullptr, 0), 0x95u);
    EXPECT_EQ(Build('g', ""), "g.0095\r");
}

TEST(BSLFrame, AnEraseOf2100InFourDigitsHasChecksum0149)
{
    // 88 + 50 + 49 + 48 + 48 + 46 = 329 = 0x149
    const std::string payload = Numbers({0x2100}, false);
    EXPECT_EQ(payload, "2100");
    EXPECT_EQ(Build('X', payload), "X2100.0149\r");
}

TEST(BSLFrame, TheChecksumIsTakenModulo0xFFFF)
{
    // 'A' + '.' = 111, 256 x 0xFF = 65280, one 0x90 = 144: 65535 in all,
    // which is 0 modulo 0xFFFF (and would be FFFF modulo 0x10000).
    std::string payload(256, '\xFF');
    payload += '\x90';
    EXPECT_EQ(BSLChecksum('A', payload.data(), payload.size()), 0u);
    // Skipping the letter and payload leaves the separator, the zero sum padded to four digits,
    // and the carriage return.
    EXPECT_EQ(Build('A', payload).substr(payload.size() + 1), ".0000\r");
    payload.back() = '\x91';
    EXPECT_EQ(BSLChecksum('A', payload.data(), payload.size()), 1u);
}

TEST(BSLFrame, NumbersAreFourOrFiveDigitsAndMustFit)
{
    struct Case {
        std::vector<std::uint32_t> numbers;
        bool fiveDigit;
        int result;
        const char* text;
    };
    // Numbers run together without separators, each zero-padded to the chosen width in uppercase
    // hex; if any one does not fit, the whole call fails with -11 and no text, as with 1 followed
    // by 0x12345.
    const std::vector<Case> cases = {
        {{0x2100}, false, 4, "2100"},
        {{0x2100}, true, 5, "02100"},
        {{0x1FE00, 0xFFFFF}, true, 10, "1FE00FFFFF"},
        {{0xFFE0, 0x0001}, false, 8, "FFE00001"},
        {{}, false, 0, ""},
        {{0x10000}, false, -11, ""},  // four digits cannot hold it
        {{0x100000}, true, -11, ""},  // nor five
        {{1, 0x12345}, false, -11, ""},
    };
    for (const Case& c : cases) {
        int result = 0;
        EXPECT_EQ(Numbers(c.numbers, c.fiveDigit, &result), c.text);
        EXPECT_EQ(result, c.result);
    }
    int result = 0;
    Numbers(std::vector<std::uint32_t>(kBSLMaxNumbers, 0xFFFF), false, &result);
    // 512 characters from four-digit numbers means kBSLMaxNumbers is 128; one number more fails
    // with -11 even though every value fits.
    EXPECT_EQ(result, 512);
    Numbers(std::vector<std::uint32_t>(kBSLMaxNumbers + 1, 1), false, &result);
    EXPECT_EQ(result, -11);
    char out[8];
    // A null number array with a nonzero count is -10, kept apart from -11 for output that does
    // not fit.
    EXPECT_EQ(BSLFormatNumbers(nullptr, 1, false, out, sizeof out), -10);
    const std::uint32_t two[] = {1, 2};
    EXPECT_EQ(BSLFormatNumbers(two, 2, false, out, sizeof out), -11);  // 8 digits and a NUL do not fit 8
}

TEST(BSLFrame, AFrameNeverOutgrowsItsBuffer)
{
    int result = 0;
    const std::string longest(kBSLMaxText, 'A');
    const std::string frame = Build('W', longest, kBSLMaxFrame, &result);
    EXPECT_EQ(result, 519);  // letter, 512, separator, four digits, carriage return
    EXPECT_EQ(frame.substr(0, 513), "W" + longest);
    EXPECT_EQ(frame.back(), '\r');

    // One character past the longest payload is refused even with 100 bytes of spare buffer, so
    // the payload limit holds on its own.
    Build('W', longest + "A", kBSLMaxFrame + 100, &result);
    EXPECT_EQ(result, -11);
    Build('W', "ABCD", 11, &result);  // needs 12 with its NUL
    EXPECT_EQ(result, -11);
    // Capacity 12 fits: 87 + 65 + 66 + 67 + 68 + 46 = 399 = 0x18F, and the NUL written after the
    // carriage return is left out of the returned count of 11.
    EXPECT_EQ(Build('W', "ABCD", 12, &result), "WABCD.018F\r");
    char out[16];
    // A null payload with a nonzero length, or a null output buffer, gives -10.
    EXPECT_EQ(BSLBuildFrame('W', nullptr, 4, out, sizeof out), -10);
    EXPECT_EQ(BSLBuildFrame('W', "AB", 2, nullptr, 0), -10);
}

TEST(BSLFrame, AnswersAreJudgedByTheirFirstCharacters)
{
    struct Case {
        const char* answer;
        int failedStep;
        int result;
    };
    // A positive result is the answer's length, given whenever the answer starts with '+', or with
    // a carriage return then '+', even after a failed step ("+x" with -21). Otherwise a nonzero
    // failedStep is passed through; an empty answer without one is -21, and any other start is -1.
    const Case cases[] = {
        {"+", 0, 1},      {"+\r", 0, 2}, {"+12+\r", 0, 5}, {"\r+", 0, 2},      {"-", 0, -1},
        {"-\r", 0, -1},   {"?", 0, -1},  {"", 0, -21},     {"", -5, -5},       {"#!", 0, -1},
        {"#!", -21, -21}, {"$", 0, -1},  {"+x", -21, 2},   {"ERROR\r", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BSLJudgeAnswer(c.answer, static_cast<int>(std::strlen(c.answer)), c.failedStep), c.result)
            << '"' << c.answer << "\" " << c.failedStep;
}

// The version is the digits after the leading '+'; the closing '+' may be missing, but at least
// one digit is needed and the answer must start with '+'.
TEST(BSLFrame, TheLoaderVersionIsBetweenPlusSigns)
{
    std::int32_t version = 0;
    EXPECT_TRUE(BSLReadLoaderVersion("+12+\r", &version));
    EXPECT_EQ(version, 12);
    EXPECT_TRUE(BSLReadLoaderVersion("+7", &version));
    EXPECT_EQ(version, 7);
    EXPECT_FALSE(BSLReadLoaderVersion("+\r", &version));
    EXPECT_FALSE(BSLReadLoaderVersion("-12+", &version));
    EXPECT_FALSE(BSLReadLoaderVersion(nullptr, &version));
}

TEST(BSLFrame, TheProtectedRangeIsFA00ToFFFF)
{
    // Both ends are inclusive, and 0x10000, beyond 16 bits, is not protected.
    EXPECT_FALSE(BSLIsProtectedAddress(0xF9FF));
    EXPECT_TRUE(BSLIsProtectedAddress(0xFA00));
    EXPECT_TRUE(BSLIsProtectedAddress(0xFFFF));
    EXPECT_FALSE(BSLIsProtectedAddress(0x10000));
}

namespace {

// The buffer is filled with '#' first so the returned count is checked against where the NUL
// actually lands; anything BSLDecodeFrame refuses shows as (not a frame).
std::string Describe(const std::string& bytes)
{
    BSLFrameInfo info;
    if (!BSLDecodeFrame(bytes.data(), bytes.size(), &info)) return "(not a frame)";
    char text[96];
    std::memset(text, '#', sizeof text);
    const int n = BSLDescribeFrame(info, text, sizeof text);
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(text));
    return text;
}

}  // namespace

TEST(BSLFrame, FramesAreDecodedForTheTrace)
{
    const std::string word64 = std::string(64, 'A');
    struct Case {
        std::string bytes;
        const char* shown;
    };
    // A five-digit address is shown in four digits, but its leading 0 still counts: 0x149 + 0x30 =
    // 0x179. W and V payloads show as byte counts, two hex digits a byte: 8 digits are 4, 64 are
    // 32. Lowercase checksum digits are read and shown in upper case. A trailing extra carriage
    // return, a missing one, a non-hex digit or an unknown letter such as Y means not a frame.
    const Case cases[] = {
        {"g.0095\r", "frame g checksum 0095 good"},
        {"X2100.0149\r", "frame X address 2100 checksum 0149 good"},
        {"X02100.0179\r", "frame X address 2100 checksum 0179 good"},
        {"@0FFC0.019D\r", "frame @ address FFC0 checksum 019D good"},
        {Build('W', "4B4300AD"), "frame W length 4 checksum 0247 good"},
        {Build('V', word64), "frame V length 32 checksum 10C4 good"},
        // A checksum that does not match, in either case of hex digits.
        {"g.0094\r", "frame g checksum 0094 bad (0095 expected)"},
        {"X2100.014a\r", "frame X address 2100 checksum 014A bad (0149 expected)"},
        // Not frames: the firmware's commands, the handshake, parts of frames.
        {"get -ver\r", "(not a frame)"},
        {"boot KRAB\r", "(not a frame)"},
        {"\r", "(not a frame)"},
        {"P", "(not a frame)"},
        {"g.0095", "(not a frame)"},
        {"X2100.0149\r\r", "(not a frame)"},
        {"X21G0.0149\r", "(not a frame)"},
        {"X2100.01G9\r", "(not a frame)"},
        {"Y2100.0149\r", "(not a frame)"},
        {"", "(not a frame)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.bytes), c.shown) << c.bytes;
    // Every frame the host builds reads back good.
    const std::string built = Build('X', "2100");
    EXPECT_EQ(built, "X2100.0149\r");
    BSLFrameInfo info;
    // Null bytes or a null info pointer decode as false.
    EXPECT_FALSE(BSLDecodeFrame(nullptr, 7, &info));
    EXPECT_FALSE(BSLDecodeFrame(built.data(), built.size(), nullptr));
}

TEST(BSLFrame, ADescriptionIsCutToItsBuffer)
{
    BSLFrameInfo info;
    ASSERT_TRUE(BSLDecodeFrame("g.0094\r", 7, &info));
    char text[12];
    std::memset(text, '#', sizeof text);
    // With 8 bytes of room the text stops after 7 characters and a NUL, 7 is returned, and byte 8
    // keeps its '#'.
    EXPECT_EQ(BSLDescribeFrame(info, text, 8), 7);
    EXPECT_STREQ(text, "frame g");
    EXPECT_EQ(text[8], '#');
}
