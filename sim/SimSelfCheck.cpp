/*
 * Reads, verifies and writes the firmware self-check block in a flat memory image.
 * SimReadCheckBlock decodes and bounds-checks the fields, SimCheckBlockCrc chains SimCrc32 over
 * each range and then over the block's own first 0x14 bytes, and SimCheckCode runs those two
 * before testing the reset vector. SimWriteCheckBlock stores the CRC it is given, so a writer
 * computes SimCheckBlockCrc only once the rest of the block already stands in memory.
 */
#include "SimSelfCheck.h"

#include <array>

namespace {

constexpr std::uint16_t kMagic = 0x4B43;
constexpr std::uint32_t kRangesAt = 0x08;

// Each entry is its index shifted right eight times, XORed with the polynomial whenever the bit
// shifted out was 1.
std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1u) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[n] = value;
    }
    return table;
}

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t Get16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] + 256u * at[1]);
}

std::uint32_t Get32(const std::uint8_t* at)
{
    return Get16(at) + 65536u * Get16(at + 2);
}

void Put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void Put32(std::uint8_t* at, std::uint32_t value)
{
    Put16(at, value & 0xFFFF);
    Put16(at + 2, value >> 16);
}

}  // namespace

std::uint32_t SimCrc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    // Inverting on entry undoes the inversion of a previous result, so SimCrc32(b, SimCrc32(a))
    // equals the CRC of a followed by b; this is what lets the ranges be chained.
    std::uint32_t value = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        value = table[(value ^ data[i]) & 0xFF] ^ (value >> 8);
    return value ^ 0xFFFFFFFFu;
}

SimCodeCheck SimReadCheckBlock(const std::uint8_t* memory, std::size_t size, SimCheckBlock* block)
{
    // Reaching the reset vector word also puts the whole 32-byte block inside the image.
    if (memory == nullptr || block == nullptr || size < kSimResetVectorAt + 2) return SimCodeCheck::Missing;
    const std::uint8_t* at = memory + kSimCheckBlockAt;
    if (Get16(at) != kMagic) return SimCodeCheck::Missing;
    SimCheckBlock read;
    read.version = Get16(at + 2);
    read.kind = Get16(at + 4);
    read.rangeCount = Get16(at + 6);
    read.crc = Get32(at + kSimCheckCrcAt);
    read.balance = Get32(at + kSimCheckBalanceAt);
    if (read.rangeCount == 0 || read.rangeCount > kSimCheckRanges) return SimCodeCheck::BadTable;
    // All ranges are checked before anything is copied out, so on BadTable the caller's block
    // keeps what it held.
    for (int i = 0; i < read.rangeCount; ++i) {
        SimCheckBlock::Range& range = read.ranges[i];
        // A stored 0x0100 gives address 0x1000; with length 0x2000 the range ends at 0x3000. The
        // end is summed in 64 bits so it cannot wrap.
        range.start = 16u * Get16(at + kRangesAt + 4 * i);
        range.length = Get16(at + kRangesAt + 4 * i + 2);
        const std::uint64_t end = std::uint64_t{range.start} + range.length;
        if (range.length == 0 || end > size) return SimCodeCheck::BadTable;
        // Nothing checked may overlap the block or the vectors (0xFFC0 up to 0x10000).
        if (range.start < 0x10000 && end > kSimCheckBlockAt) return SimCodeCheck::BadTable;
    }
    *block = read;
    return SimCodeCheck::Good;
}

std::uint32_t SimCheckBlockCrc(const std::uint8_t* memory, std::size_t size, const SimCheckBlock& block)
{
    std::uint32_t crc = 0;
    const int count = block.rangeCount < kSimCheckRanges ? block.rangeCount : kSimCheckRanges;
    for (int i = 0; i < count; ++i) {
        const SimCheckBlock::Range& range = block.ranges[i];
        if (std::uint64_t{range.start} + range.length > size) return crc ^ 0xFFFFFFFFu;  // cannot match
        crc = SimCrc32(memory + range.start, range.length, crc);
    }
    if (size < kSimCheckBlockAt + kSimCheckCrcAt) return crc ^ 0xFFFFFFFFu;
    // The CRC, reserved and balance words are left out, so the balance can change without touching
    // the CRC.
    return SimCrc32(memory + kSimCheckBlockAt, kSimCheckCrcAt, crc);
}

void SimWriteCheckBlock(const SimCheckBlock& block, std::uint8_t* out)
{
    Put16(out, kMagic);
    Put16(out + 2, block.version);
    Put16(out + 4, block.kind);
    Put16(out + 6, block.rangeCount);
    for (int i = 0; i < kSimCheckRanges; ++i) {
        std::uint8_t* entry = out + kRangesAt + 4 * i;
        if (i < block.rangeCount) {
            Put16(entry, block.ranges[i].start / 16);
            Put16(entry + 2, block.ranges[i].length);
        } else {
            Put32(entry, 0xFFFFFFFFu);
        }
    }
    Put32(out + kSimCheckCrcAt, block.crc);
    Put32(out + 0x18, 0xFFFFFFFFu);
    Put32(out + kSimCheckBalanceAt, block.balance);
}

SimCodeCheck SimCheckCode(const std::uint8_t* memory, std::size_t size)
{
    SimCheckBlock block;
    const SimCodeCheck read = SimReadCheckBlock(memory, size, &block);
    if (read != SimCodeCheck::Good) return read;
    // The CRC is tested first, so an image with both a bad CRC and a bad reset vector reports
    // CrcMismatch.
    if (SimCheckBlockCrc(memory, size, block) != block.crc) return SimCodeCheck::CrcMismatch;
    // With range 0 at 0x1000 and length 0x2000, a reset word of 0x2FFF passes and 0x3000 gives
    // BadReset.
    const std::uint32_t reset = Get16(memory + kSimResetVectorAt);
    if (reset < block.ranges[0].start || reset >= block.ranges[0].start + block.ranges[0].length)
        return SimCodeCheck::BadReset;
    return SimCodeCheck::Good;
}
