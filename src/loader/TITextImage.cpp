#include "loader/TITextImage.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "loader/BSLFrame.h"

namespace {

bool IsHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a hexadecimal number the way "%x" does (leading white space, an
// optional sign and "0x" prefix, at least one digit) from text[pos, end).
// Values are saturated at the address limit, so nothing overflows; a negative
// number other than zero counts as out of range like its unsigned value.
bool ReadAddress(const char* text, std::size_t pos, std::size_t end, std::uint32_t* address)
{
    while (pos < end && IsSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos + 2 < end && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        IsHexDigit(text[pos + 2]))
        pos += 2;
    if (pos >= end || !IsHexDigit(text[pos])) return false;
    std::uint32_t value = 0;
    for (; pos < end && IsHexDigit(text[pos]); ++pos) {
        value = value * 16 + static_cast<std::uint32_t>(HexDigitValue(text[pos]));
        if (value >= kImageAddressLimit) value = kImageAddressLimit;
    }
    if (negative && value != 0) value = kImageAddressLimit;
    *address = value;
    return true;
}

std::size_t Find(const char* text, std::size_t from, std::size_t end, char c)
{
    if (from >= end) return end;
    const void* hit = std::memchr(text + from, c, end - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text) : end;
}

// One data segment found by the first pass.
struct DataSegment {
    std::uint32_t address;
    std::size_t begin, end;  // where its digits lie in the file text
    std::size_t groups;      // four-digit groups it gives, the last one maybe filled with F
};

// Appends to a buffer of fixed capacity and never past it.
class Appender {
public:
    Appender(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void Put(const char* text, std::size_t count)
    {
        if (count > capacity_ - used_) {
            overflow_ = true;
            return;
        }
        std::memcpy(buffer_ + used_, text, count);
        used_ += count;
    }
    std::size_t Used() const { return used_; }
    bool Overflow() const { return overflow_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

}  // namespace

int ParseTIText(const char* data, std::size_t size, TITextImage* image, TITextFault* fault)
{
    TITextFault ignored;
    if (!fault) fault = &ignored;
    *fault = TITextFault::kNone;
    if (!image) return kResultMissingArgument;

    const std::size_t length = data ? strnlen(data, size) : 0;
    if (length == 0 || data[0] != '@') {
        *fault = TITextFault::kNotTIText;
        return kImageNotTIText;
    }
    const std::size_t endMark = Find(data, 0, length, 'q');
    if (endMark == length) {
        *fault = TITextFault::kNotTIText;
        return kImageNotTIText;
    }

    // First pass: check every segment, fill the vector table and note where
    // the data segments lie.
    VectorTable vectors;
    vectors.fill(0xFFFF);
    bool vectorsSeen = false;
    std::vector<DataSegment> segments;
    std::size_t textLength = 0;
    std::size_t lineFeed = 0;  // the first line feed at or after the current segment
    bool lineFeedKnown = false;
    try {
        for (std::size_t start = 0; start < endMark;) {
            const std::size_t end = Find(data, start + 1, endMark, '@');
            std::uint32_t address = 0;
            if (!ReadAddress(data, start + 1, end, &address)) {
                *fault = TITextFault::kBadAddress;
                return kImageNotTIText;
            }
            // Segments only move forward, so one search serves all segments
            // up to that line feed (a file of many short segments stays linear).
            if (!lineFeedKnown || lineFeed < start) {
                lineFeed = Find(data, start, length, '\n');
                lineFeedKnown = true;
            }
            if (lineFeed == length) {
                *fault = TITextFault::kNoLineFeed;
                return kImageNotTIText;
            }
            // The digits run from the line feed to the next segment; a line
            // feed beyond that leaves the segment without data.
            const std::size_t begin = lineFeed < end ? lineFeed : end;

            if (address >= kVectorSegmentFirst && address <= kVectorSegmentLast) {
                vectorsSeen = true;
                std::size_t slot = (address - kVectorSegmentFirst) / 2;
                char digits[4];
                int count = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    if (!IsHexDigit(data[i])) continue;
                    digits[count++] = data[i];
                    if (count < 4) continue;
                    count = 0;
                    if (slot >= vectors.size()) {
                        *fault = TITextFault::kTooManyVectors;
                        return kImageNotTIText;
                    }
                    // Bytes d0d1 d2d3 in file order are the word d2d3d0d1.
                    vectors[slot++] =
                        static_cast<std::uint16_t>((HexDigitValue(digits[2]) << 12) | (HexDigitValue(digits[3]) << 8) |
                                                   (HexDigitValue(digits[0]) << 4) | HexDigitValue(digits[1]));
                }
                if (count != 0) {
                    *fault = TITextFault::kIncompleteVector;
                    return kImageNotTIText;
                }
            } else if (address >= kSkippedSegmentFirst && address <= kSkippedSegmentLast) {
                // Not programmed: this range belongs to the instrument.
            } else {
                std::size_t digits = 0;
                for (std::size_t i = begin; i < end; ++i)
                    if (IsHexDigit(data[i])) ++digits;
                const std::size_t groups = (digits + 3) / 4;
                if (address + 2 * groups > kImageAddressLimit) {
                    *fault = TITextFault::kAddressTooHigh;
                    return kImageNotTIText;
                }
                segments.push_back({address, begin, end, groups});
                textLength += 6 + 4 * groups;
            }
            start = end;
        }
    } catch (const std::bad_alloc&) {
        return kResultNoMemory;
    }
    if (!vectorsSeen) {
        *fault = TITextFault::kNoVectors;
        return kImageNotTIText;
    }
    // The text is a few times the file's size at most; keep the 32-bit
    // length honest even for a file of gigabytes.
    if (textLength > 0xFFFFFFFEu) {
        *fault = TITextFault::kAddressTooHigh;
        return kImageNotTIText;
    }

    // Second pass: write the compact text into a buffer of exactly its size.
    std::unique_ptr<char[]> text(new (std::nothrow) char[textLength + 1]);
    if (!text) return kResultNoMemory;
    Appender out(text.get(), textLength);
    for (const DataSegment& segment : segments) {
        char marker[8];
        std::snprintf(marker, sizeof marker, "@%05X", static_cast<unsigned>(segment.address));
        out.Put(marker, 6);
        char group[4];
        int count = 0;
        for (std::size_t i = segment.begin; i < segment.end; ++i) {
            if (!IsHexDigit(data[i])) continue;
            group[count++] = data[i];
            if (count < 4) continue;
            const char word[4] = {group[2], group[3], group[0], group[1]};
            out.Put(word, 4);
            count = 0;
        }
        if (count != 0) {
            // An odd byte count: the last word is completed with FF.
            for (int i = count; i < 4; ++i)
                group[i] = 'F';
            const char word[4] = {group[2], group[3], group[0], group[1]};
            out.Put(word, 4);
        }
    }
    if (out.Overflow() || out.Used() != textLength) {
        // Both passes count the same digits; refuse rather than keep a text
        // that does not match its length.
        *fault = TITextFault::kAddressTooHigh;
        return kImageNotTIText;
    }
    text[textLength] = '\0';

    image->text = std::move(text);
    image->length = static_cast<std::uint32_t>(textLength);
    image->vectors = vectors;
    return 1;
}
