#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/LoaderResult.h"

// The command frames of the bootstrap loader OrvaBSL, as plain functions that
// need no port.
//
// A frame is printable text: the command letter, the payload, the separator
// ".", four upper-case hex digits of checksum and a carriage return. The
// checksum is the sum of the character codes of the letter, the payload and
// the separator, modulo 0xFFFF (not 0x10000: that is what the loader checks).
//
// Payloads come in two forms: text (up to 512 characters, passed as they
// are) and numbers (up to 128, each written as four or five hex digits).

constexpr unsigned kBSLMaxNumbers = 128;
constexpr unsigned kBSLMaxText = 512;
constexpr char kBSLSeparator = '.';
constexpr unsigned kBSLChecksumModulus = 0xFFFF;
// Letter, payload, separator, checksum, carriage return and a NUL.
constexpr std::size_t kBSLFrameOverhead = 1 + 1 + 4 + 1 + 1;
constexpr std::size_t kBSLMaxFrame = kBSLMaxText + kBSLFrameOverhead;
// How much of an answer is read, and the buffer that holds it with its NUL.
constexpr unsigned kBSLAnswerMax = 20;
constexpr std::size_t kBSLAnswerSize = kBSLAnswerMax + 1;

// The checksum of a frame with this letter and payload.
unsigned BSLChecksum(char letter, const char* payload, std::size_t length);

// Writes the numbers as hex digits, "%04X" each, or "%05X" in five-digit
// mode, into out (NUL-terminated). Returns the payload length; kResultMissingArgument when
// numbers is null but count is not 0 (or out is null); kResultBadArgument for more than 128
// numbers, a number that does not fit its digits (above 0xFFFF, or 0xFFFFF in
// five-digit mode), or a payload that does not fit out.
int BSLFormatNumbers(const std::uint32_t* numbers, unsigned count, bool fiveDigit, char* out, std::size_t capacity);

// Builds the whole frame into out (NUL-terminated). Returns the frame
// length; kResultMissingArgument when out is null, or payload is null but length is not 0; kResultBadArgument
// when the payload is longer than 512 characters or the frame does not fit
// out.
int BSLBuildFrame(char letter, const char* payload, std::size_t length, char* out, std::size_t capacity);

// Judges a loader's answer of length characters. An answer that starts with
// "+" or has "+" as its second character acknowledges: the result is length.
// One that starts with "-" or "?" refuses: kBSLRefused. Anything else: failedStep
// when a step of the exchange failed (negative), else kBSLRefused. Nothing at all:
// failedStep, else kResultNoAnswer.
int BSLJudgeAnswer(const char* answer, int length, int failedStep);

// Reads the loader's version from its answer to "g" ("+%d+"). False when the
// answer holds no number there.
bool BSLReadLoaderVersion(const char* answer, std::int32_t* version);

// A frame read back from its bytes, for the line trace.
struct BSLFrameInfo {
    char letter = 0;
    bool hasAddress = false;  // "@" and "X" carry an address
    std::uint32_t address = 0;
    unsigned length = 0;    // "W" and "V": the bytes of data (two digits each)
    unsigned checksum = 0;  // the checksum the frame carries
    unsigned expected = 0;  // the checksum of its letter and payload
    bool good = false;      // the two agree
};

// Reads bytes as one whole frame of the host: one of the letters g, @, W, X,
// V, a payload of hex digits, the separator, four hex digits and a carriage
// return. False for anything else (a command line of the firmware, a part
// of a frame).
bool BSLDecodeFrame(const char* bytes, std::size_t length, BSLFrameInfo* info);

// Describes a decoded frame into out (NUL-terminated, cut to capacity):
// "frame X address 2100 checksum 0149 good", "frame W length 256 checksum
// 8A3C good", "frame g checksum 0094 bad (0095 expected)". Returns the
// length written.
int BSLDescribeFrame(const BSLFrameInfo& info, char* out, std::size_t capacity);

// True for an address inside the loader's own flash and the vector segment
// (0xFA00 to 0xFFFF), which the flash erase leaves alone.
constexpr bool BSLIsProtectedAddress(std::uint32_t address)
{
    return address >= 0xFA00 && address <= 0xFFFF;
}

// The value of a hexadecimal digit of either case, -1 for any other
// character: the one reading of hex digits for frames, answers and
// TI-Text.
int HexDigitValue(char c);
