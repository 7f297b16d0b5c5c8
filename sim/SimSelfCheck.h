#pragma once

#include <cstddef>
#include <cstdint>

// The firmware's check of its own code, as the instrument does it: "post"
// answers "Code Good!" when the self-check block that the firmware image
// carries agrees with the flash, "Code Corrupt!" when it does not. The
// stand-in image generator (tools/make_standin_image.cpp) writes the block
// with the same functions, as the maker's firmware build would.
//
// The block: 32 bytes at 0xFFC0, just below the interrupt vectors, numbers
// little-endian as the instrument's 16-bit CPU keeps them.
//
//   0x00  2   magic: the bytes 'C' 'K' (0x4B43)
//   0x02  2   firmware version, major * 100 + minor * 10 + patch
//   0x04  2   instrument kind
//   0x06  2   number of checked ranges, 1 to 3
//   0x08  12  3 ranges: start address / 16 (2 bytes), length (2 bytes);
//             unused ranges all 0xFF
//   0x14  4   CRC-32 over the ranges in order, then over bytes 0x00 to 0x13
//             of the block itself (the common CRC-32: reflected polynomial
//             0xEDB88320, start 0xFFFFFFFF, result inverted)
//   0x18  4   reserved, all 0xFF
//   0x1C  4   balance: covered by nothing; the generator uses it to give the
//             image text its character sum
//
// The code is good when the magic is there, every range lies inside the
// memory and clear of the block and the vectors, the CRC matches, and the
// reset vector (the word at 0xFFFE) points into the first range.

constexpr std::uint32_t kSimCheckBlockAt = 0xFFC0;
constexpr std::uint32_t kSimCheckBlockSize = 32;
constexpr std::uint32_t kSimVectorsAt = 0xFFE0;
constexpr std::uint32_t kSimResetVectorAt = 0xFFFE;
constexpr std::uint32_t kSimCheckCrcAt = 0x14;      // within the block
constexpr std::uint32_t kSimCheckBalanceAt = 0x1C;  // within the block
constexpr int kSimCheckRanges = 3;

struct SimCheckBlock {
    std::uint16_t version = 0;
    std::uint16_t kind = 0;
    std::uint16_t rangeCount = 0;
    struct Range {
        std::uint32_t start = 0;  // a multiple of 16
        std::uint16_t length = 0;
    } ranges[kSimCheckRanges];
    std::uint32_t crc = 0;
    std::uint32_t balance = 0xFFFFFFFF;
};

enum class SimCodeCheck { Good, Missing, BadTable, CrcMismatch, BadReset };

// The common CRC-32, continued from crc (0 to start).
std::uint32_t SimCrc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Reads the block out of a memory image in which memory[a] is the byte at
// address a: Good, Missing (no magic, or the memory ends before the
// vectors) or BadTable.
SimCodeCheck SimReadCheckBlock(const std::uint8_t* memory, std::size_t size, SimCheckBlock* block);

// The CRC the block should hold for this memory (its ranges, then its first
// 0x14 bytes as they stand in the memory). The ranges must lie inside it.
std::uint32_t SimCheckBlockCrc(const std::uint8_t* memory, std::size_t size, const SimCheckBlock& block);

// Writes the block's 32 bytes (its CRC as given) to out.
void SimWriteCheckBlock(const SimCheckBlock& block, std::uint8_t* out);

// The firmware's whole check of the code in a memory image.
SimCodeCheck SimCheckCode(const std::uint8_t* memory, std::size_t size);
