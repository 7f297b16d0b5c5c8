/*
 * Holds the simulated flash as a byte vector that starts erased (0xFF) and records the address
 * range changed since the last TakeChanged. EraseSegmentAt fills the whole segment that SegmentAt
 * finds under the INFO layout from SetInfoMemory, and Write ANDs bytes in. Both set touched_,
 * which Restore can put back and which the code check reads through Touched.
 */
#include "SimFlash.h"

#include <cerrno>
#include <cstdio>

SimFlash::SimFlash() : memory_(kSize, 0xFF) {}

SimFlash::Segment SimFlash::SegmentOf(std::uint32_t address)
{
    // 0x1234 lies in the main segment at 0x1200 of 512 bytes; 0x1050 lies in the INFO segment at
    // 0x1040 of 64 bytes.
    if (address >= kInfoStart && address < kInfoEnd) return {address - address % kInfoSegment, kInfoSegment};
    return {address - address % kMainSegment, kMainSegment};
}

SimFlash::Segment SimFlash::SegmentAt(std::uint32_t address) const
{
    if (InInfoMemory(address)) {
        // The offset is taken from infoStart_, so an INFO memory that does not begin on a segment
        // boundary still splits correctly.
        const std::uint32_t into = (address - infoStart_) % infoSegment_;
        return {address - into, infoSegment_};
    }
    // A main segment that would reach down into the INFO memory begins
    // where the INFO memory ends.
    Segment segment{address - address % kMainSegment, kMainSegment};
    // With the default layout, 0x1150 falls in the main segment 0x1000; that reaches below 0x1100,
    // so it becomes 0x1100 with 256 bytes.
    if (address >= infoEnd_ && segment.start < infoEnd_) {
        segment.size -= infoEnd_ - segment.start;
        segment.start = infoEnd_;
    }
    return segment;
}

void SimFlash::SetInfoMemory(std::uint32_t start, std::uint32_t size, unsigned count)
{
    infoStart_ = start;
    infoSegment_ = size;
    infoEnd_ = start + size * count;
}

bool SimFlash::EraseSegmentAt(std::uint32_t address)
{
    if (address >= kSize) return false;
    const Segment segment = SegmentAt(address);
    for (std::uint32_t a = segment.start; a < segment.start + segment.size; ++a)
        memory_[a] = 0xFF;
    touched_ = true;
    Changed(segment.start, segment.start + segment.size);
    return true;
}

bool SimFlash::Write(std::uint32_t address, const std::uint8_t* bytes, std::size_t count)
{
    // Written as count > kSize - address so that address + count cannot overflow; address kSize
    // with count 0 passes.
    if (address > kSize || count > kSize - address) return false;
    for (std::size_t i = 0; i < count; ++i)
        memory_[address + i] &= bytes[i];
    touched_ = true;
    Changed(address, address + static_cast<std::uint32_t>(count));
    return true;
}

int SimFlash::Dump(const char* path) const
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return -errno;
    const std::size_t written = std::fwrite(memory_.data(), 1, memory_.size(), file);
    int result = written == memory_.size() ? 0 : -EIO;
    if (std::fclose(file) != 0 && result == 0) result = -errno;
    return result;
}

void SimFlash::Changed(std::uint32_t low, std::uint32_t high)
{
    // Empty ranges, such as a write of 0 bytes, leave the recorded range as it is.
    if (low >= high) return;
    if (low < changedLow_) changedLow_ = low;
    if (high > changedHigh_) changedHigh_ = high;
}

bool SimFlash::TakeChanged(std::uint32_t* low, std::uint32_t* high)
{
    if (changedLow_ >= changedHigh_) return false;
    *low = changedLow_;
    *high = changedHigh_;
    // low kSize and high 0 mark nothing changed, because no write can produce them together.
    changedLow_ = kSize;
    changedHigh_ = 0;
    return true;
}

void SimFlash::Restore(const std::uint8_t* memory, bool touched)
{
    memory_.assign(memory, memory + kSize);
    touched_ = touched;
    // The restored memory is not reported as changed.
    changedLow_ = kSize;
    changedHigh_ = 0;
}
