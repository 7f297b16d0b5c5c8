/*
 * Builds, judges and reads back the loader's text frames without touching a port. BSLFormatNumbers
 * turns numbers into a hex payload, BSLBuildFrame wraps a payload with its letter, separator,
 * checksum and carriage return, and BSLJudgeAnswer sorts the reply. BSLDecodeFrame and
 * BSLDescribeFrame turn a written frame into a trace line, recomputing the checksum with the same
 * BSLChecksum that the builder uses.
 */
#include "loader/BSLFrame.h"

#include <cstdio>
#include <cstring>

unsigned BSLChecksum(char letter, const char* payload, std::size_t length)
{
    // The letter and separator are always summed, and a null payload counts as empty. For "g" with
    // no payload: 103 + 46 = 149, which is 0x95, written "0095". The result stays below 0xFFFF, so
    // four hex digits always hold it.
    unsigned long sum = static_cast<unsigned char>(letter) + static_cast<unsigned char>(kBSLSeparator);
    for (std::size_t i = 0; payload && i < length; ++i)
        sum += static_cast<unsigned char>(payload[i]);
    return static_cast<unsigned>(sum % kBSLChecksumModulus);
}

int BSLFormatNumbers(const std::uint32_t* numbers, unsigned count, bool fiveDigit, char* out, std::size_t capacity)
{
    if (!out || capacity == 0 || (!numbers && count > 0)) return kResultMissingArgument;
    // out is emptied first, so every refusal below leaves an empty string rather than stale text.
    out[0] = '\0';
    if (count > kBSLMaxNumbers) return kResultBadArgument;
    const std::size_t digits = fiveDigit ? 5 : 4;
    const std::uint32_t largest = fiveDigit ? 0xFFFFFu : 0xFFFFu;
    // count is at most 128 here, so the product cannot overflow. For example, {0x12, 0xABCD} in
    // four-digit mode needs 9 bytes, gives "0012ABCD" and returns 8.
    if (count * digits + 1 > capacity) return kResultBadArgument;
    for (unsigned i = 0; i < count; ++i) {
        // A wider number would shift every digit after it: the loader would
        // read other numbers than the ones meant.
        if (numbers[i] > largest) {
            out[0] = '\0';
            return kResultBadArgument;
        }
        // Each call writes its digits and a NUL, and the next number's first digit overwrites that
        // NUL.
        std::snprintf(out + i * digits, digits + 1, fiveDigit ? "%05X" : "%04X", static_cast<unsigned>(numbers[i]));
    }
    out[count * digits] = '\0';
    return static_cast<int>(count * digits);
}

int BSLBuildFrame(char letter, const char* payload, std::size_t length, char* out, std::size_t capacity)
{
    if (!out || (!payload && length > 0)) return kResultMissingArgument;
    if (length > kBSLMaxText || length + kBSLFrameOverhead > capacity) {
        if (capacity > 0) out[0] = '\0';
        return kResultBadArgument;
    }
    out[0] = letter;
    if (length > 0) std::memcpy(out + 1, payload, length);
    const unsigned checksum = BSLChecksum(letter, payload, length);
    // "%c%04X\r": the separator, the checksum, the end of the frame.
    std::snprintf(out + 1 + length, kBSLFrameOverhead - 1, "%c%04X\r", kBSLSeparator, checksum);
    // Size 7 holds the six characters and their NUL. For "g" with no payload, out reads "g.0095\r"
    // and 7 is returned, which is the overhead minus its NUL.
    return static_cast<int>(length + kBSLFrameOverhead - 1);
}

int BSLJudgeAnswer(const char* answer, int length, int failedStep)
{
    if (!answer || length <= 0) return failedStep < 0 ? failedStep : kResultNoAnswer;
    // An acknowledgement wins over failedStep, and the positive length tells the caller how much
    // came back.
    if (answer[0] == '+' || (length > 1 && answer[1] == '+')) return length;
    if (answer[0] == '-' || answer[0] == '?') return kBSLRefused;
    return failedStep < 0 ? failedStep : kBSLRefused;
}

bool BSLReadLoaderVersion(const char* answer, std::int32_t* version)
{
    if (!answer || !version) return false;
    int number = 0;
    // sscanf counts only the %d conversion, so "+12" without the closing "+" also reads 12.
    if (std::sscanf(answer, "+%d+", &number) != 1) return false;
    *version = number;
    return true;
}

bool BSLDecodeFrame(const char* bytes, std::size_t length, BSLFrameInfo* info)
{
    // Letter, separator, four checksum digits, carriage return at least.
    if (!bytes || !info || length < 7 || length > kBSLMaxFrame) return false;
    const char letter = bytes[0];
    if (letter != 'g' && letter != '@' && letter != 'W' && letter != 'X' && letter != 'V') return false;
    // The last six bytes are the separator, the four checksum digits and the carriage return;
    // everything between them and the letter is the payload.
    const std::size_t payloadLength = length - 7;
    const char* payload = bytes + 1;
    const char* tail = payload + payloadLength;
    if (tail[0] != kBSLSeparator || tail[5] != '\r') return false;
    for (std::size_t i = 0; i < payloadLength; ++i)
        if (HexDigitValue(payload[i]) < 0) return false;
    unsigned checksum = 0;
    for (int i = 1; i <= 4; ++i) {
        const int digit = HexDigitValue(tail[i]);
        if (digit < 0) return false;
        checksum = checksum * 16 + static_cast<unsigned>(digit);
    }
    BSLFrameInfo read;
    read.letter = letter;
    read.checksum = checksum;
    read.expected = BSLChecksum(letter, payload, payloadLength);
    read.good = read.checksum == read.expected;
    // Up to eight hex digits fit in 32 bits, so "X2100" gives address 0x2100; a longer payload
    // leaves hasAddress false.
    if ((letter == '@' || letter == 'X') && payloadLength > 0 && payloadLength <= 8) {
        read.hasAddress = true;
        for (std::size_t i = 0; i < payloadLength; ++i)
            read.address = read.address * 16 + static_cast<std::uint32_t>(HexDigitValue(payload[i]));
    }
    // Each data byte takes two hex digits, so 512 payload digits give a length of 256.
    if (letter == 'W' || letter == 'V') read.length = static_cast<unsigned>(payloadLength / 2);
    *info = read;
    return true;
}

int BSLDescribeFrame(const BSLFrameInfo& info, char* out, std::size_t capacity)
{
    if (!out || capacity == 0) return 0;
    char address[24] = "";
    char length[24] = "";
    char verdict[32];
    if (info.hasAddress) std::snprintf(address, sizeof address, " address %X", static_cast<unsigned>(info.address));
    if (info.letter == 'W' || info.letter == 'V') std::snprintf(length, sizeof length, " length %u", info.length);
    if (info.good)
        std::snprintf(verdict, sizeof verdict, "good");
    else
        std::snprintf(verdict, sizeof verdict, "bad (%04X expected)", info.expected);
    const int n = std::snprintf(out, capacity, "frame %c%s%s checksum %04X %s", info.letter, address, length,
                                info.checksum, verdict);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length it would have written; when the text is cut, the length actually
    // written is capacity - 1.
    return static_cast<std::size_t>(n) < capacity ? n : static_cast<int>(capacity - 1);
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
