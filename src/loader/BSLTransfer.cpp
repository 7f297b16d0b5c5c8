// Erasing the instrument's flash through the loader and sending it the image.
#include <cstdio>

#include "loader/BSLFrame.h"
#include "loader/OrvaBSLHost.h"
#include "serial/Timing.h"

namespace {

constexpr unsigned kRefusalPauseMs = 175;
constexpr unsigned kVectorPauseMs = 50;
constexpr std::uint32_t kFlashSegment = 512;
constexpr std::uint32_t kAboveProtected = 0x10000;
// A chunk holds this many hex characters of image text, two per byte, so each full chunk moves the
// write address on by kChunkCharacters / 2 = 256.
constexpr unsigned kChunkCharacters = 512;  // 256 bytes, 128 words
// The marker parser always reads exactly five hex digits after '@', whichever digit mode is used
// for sending.
constexpr unsigned kMarkerLength = 6;       // "@" and five hex digits

long ElapsedMs(std::uint32_t start)
{
    // The unsigned subtraction wraps, so the difference stays right across a rollover of the
    // millisecond tick, as long as less than 2^32 ms have passed.
    return static_cast<long>(MsTick() - start);
}

// True when the result comes from the arguments, not from the loader: sending
// the same frame again would not change it.
bool IsArgumentError(int result)
{
    return result == kResultMissingArgument || result == kResultBadArgument || result == kResultNoMemory;
}

}  // namespace

bool OrvaBSLHost::Report(unsigned total, unsigned done, int phase, char event)
{
    // With no callback there is nobody to ask for a stop, so the work always goes on.
    if (!progressCallback_) return true;
    return progressCallback_(total, done, phase, event);
}

// One number in a frame, tried up to the link's tries.
int OrvaBSLHost::TryNumber(char letter, std::uint32_t number, bool fiveDigit)
{
    // kBSLNoTries is what comes back when tries_ is zero and the loop never runs.
    int result = kBSLNoTries;
    char answer[kBSLAnswerSize];
    for (unsigned attempt = 0; attempt < tries_; ++attempt) {
        long elapsed = 0;
        result = BSLCommand(letter, &number, 1, '\r', answer, sizeof answer, &elapsed, fiveDigit);
        // A positive answer ends the tries as a success, and an argument error ends them at once.
        // Any other failure (a refusal, a channel error) is tried again after a pause, and the
        // last one is returned.
        if (result > 0 || IsArgumentError(result)) break;
        PumpDelay(kRefusalPauseMs);
    }
    return result;
}

int OrvaBSLHost::BSLEraseINFO(std::uint32_t start, unsigned count, unsigned size, bool fiveDigit)
{
    const std::uint32_t began = MsTick();
    std::uint32_t address = start;
    int result = 0;
    // Erases count segments of size bytes each from start. For example, start 0x1000, count 2,
    // size 128 sends X 0x1000 and then X 0x1080. A count of zero sends nothing and returns 0,
    // which is logged as a success.
    for (unsigned segment = 0; segment < count; ++segment) {
        // The stop request is checked only between segments, so a segment erase already sent is
        // never cut short.
        if (StopRequested()) {
            result = kBSLStopped;
            break;
        }
        result = TryNumber('X', address, fiveDigit);
        // The address moves on before the result is checked, so the success note logs the address
        // after the last segment (0x1100 in the example above).
        address += size;
        if (result < 0) break;
    }
    if (result < 0)
        Note(1, "BSLEraseINFO failed with error %d (%ld ms)", result, ElapsedMs(began));
    else
        Note(10, "BSLEraseINFO successful: %d segments @ %X (%ld ms)", static_cast<int>(count),
             static_cast<unsigned>(address), ElapsedMs(began));
    return result;
}

int OrvaBSLHost::BSLEraseFlash(std::uint32_t start, std::uint32_t end, bool fiveDigit)
{
    const std::uint32_t began = MsTick();
    // A start inside the protected area is refused before anything is sent.
    if (BSLIsProtectedAddress(start)) return kResultBadArgument;  // nothing sent, nothing to report
    // The segment count is only used for progress. For example, 0x4000 to 0x8000 gives 32. An end
    // at or below start gives 0, and the loop is never entered.
    const unsigned total = end > start ? (end - start) / kFlashSegment : 0;
    std::uint32_t address = start;
    unsigned counter = 0;
    int result = 0;
    while (address < end) {
        if (progress_) {
            // The callback is asked only on every tenth segment, and counter counts only while
            // progress_ is set. A false answer stops the erase before the next segment.
            if (counter % 10 == 0 && !Report(total, (address - start) / kFlashSegment, 1, 'X')) {
                result = kBSLStopped;
                break;
            }
            ++counter;
        }
        if (StopRequested()) {
            result = kBSLStopped;
            break;
        }
        result = TryNumber('X', address, fiveDigit);
        if (result < 0) break;
        // The loader and the vectors live from 0xFA00 to 0xFFFF.
        address += kFlashSegment;
        // For example, 0xF800 + 512 = 0xFA00 lies in the protected area, so erasing carries on at
        // 0x10000 and never touches the loader.
        if (BSLIsProtectedAddress(address)) address = kAboveProtected;
    }
    // The closing report (phase 2) is sent even after a failure or a stop, and its answer is
    // ignored.
    if (progress_) Report(total, total, 2, 'X');
    if (result < 0)
        Note(1, "BSLEraseFlash failed with error %d (%ld s)", result, ElapsedMs(began) / 1000);
    else
        Note(10, "BSLEraseFlash successful: segment %X to %X (%ld s)", static_cast<unsigned>(start),
             static_cast<unsigned>(end), ElapsedMs(began) / 1000);
    return result;
}

int OrvaBSLHost::BSLSendAddress(std::uint32_t address, bool fiveDigit)
{
    // Only four (or five) digits travel: a wider address would reach the
    // loader cut short, and the data would land somewhere else.
    int result = kResultBadArgument;
    if (address <= (fiveDigit ? 0xFFFFFu : 0xFFFFu)) {
        char text[8];
        // 0x4400 becomes "4400" in four-digit mode and "04400" in five-digit mode.
        std::snprintf(text, sizeof text, fiveDigit ? "%05X" : "%04X", static_cast<unsigned>(address & 0xFFFFFu));
        const unsigned length = fiveDigit ? 5 : 4;
        char answer[kBSLAnswerSize];
        result = kBSLNoTries;
        for (unsigned attempt = 0; attempt < tries_; ++attempt) {
            long elapsed = 0;
            result = BSLCommand('@', text, length, '\r', answer, sizeof answer, &elapsed);
            if (result > 0 || IsArgumentError(result)) break;
            PumpDelay(kRefusalPauseMs);
        }
    }
    if (result < 0)
        Note(1, "BSLSendAddress (%05X) failed with error %d", static_cast<unsigned>(address), result);
    else
        Note(10, "BSLSendAddress (%05X) successful", static_cast<unsigned>(address));
    return result;
}

// Sends one chunk; a refused chunk is sent again after its address, so that
// the loader writes it at the same place.
int OrvaBSLHost::SendChunk(const char* chunk, unsigned length, std::uint32_t address, bool fiveDigit)
{
    int result = kBSLNoTries;
    char answer[kBSLAnswerSize];
    for (unsigned attempt = 0; attempt < tries_; ++attempt) {
        long elapsed = 0;
        result = BSLCommand('W', chunk, length, '\r', answer, sizeof answer, &elapsed);
        if (result > 0 || IsArgumentError(result)) break;
        PumpDelay(kRefusalPauseMs);
        // If the address cannot be sent again, that error is returned at once, without a further
        // try of the chunk.
        const int placed = BSLSendAddress(address, fiveDigit);
        if (placed < 0) return placed;
        // The chunk's own failure stands: a chunk never written is no success.
    }
    return result;
}

int OrvaBSLHost::BSLSendFirmware(bool fiveDigit)
{
    const std::uint32_t began = MsTick();
    const char* text = imageText_ ? imageText_.get() : nullptr;
    const std::uint32_t length = text ? imageLength_ : 0;
    // With no image text the length is 0, so a missing image and an empty one are refused alike.
    if (length == 0) return kResultMissingArgument;
    // The text must open with a marker, so every chunk has an address before its first byte is
    // sent.
    if (text[0] != '@') return kResultBadArgument;
    char* chunk = ChunkBuffer();
    if (!chunk) return kResultNoMemory;

    std::uint32_t position = 0;
    unsigned chunkLength = 0;
    std::uint32_t address = 0;
    // Starting at 1 lets the loop run, and lets an image made only of markers end as a success.
    int result = 1;
    while (position < length && result >= 0) {
        // position counts text characters, markers included, so reports come roughly every 512
        // characters rather than exactly once per chunk.
        if (StopRequested() || (progress_ && position % kChunkCharacters == 0 && !Report(length, position, 1, 'W'))) {
            result = kBSLStopped;
            break;
        }
        if (text[position] == '@') {
            // Characters gathered before the marker are sent at their old address before the
            // address changes.
            if (chunkLength > 0) {
                result = SendChunk(chunk, chunkLength, address, fiveDigit);
                if (result < 0) break;
            }
            // The marker holds five digits. In four-digit mode only an
            // address below 0x10000 can be sent; BSLSendAddress refuses a
            // higher one rather than dropping its first digit.
            std::uint32_t marker = 0;
            bool readable = position + kMarkerLength <= length;
            for (unsigned i = 1; readable && i < kMarkerLength; ++i) {
                const int digit = HexDigitValue(text[position + i]);
                if (digit < 0) readable = false;
                // Each digit shifts the value up by one hex place, so "@04400" gives 0x4400.
                marker = marker * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
            }
            if (!readable) {
                result = kResultBadArgument;
                break;
            }
            position += kMarkerLength;
            address = marker;
            result = BSLSendAddress(address, fiveDigit);
            if (result < 0) break;
            chunkLength = 0;
            continue;
        }
        // The chunk buffer gets its characters as they stand in the text, with no check that they
        // are hex digits.
        chunk[chunkLength++] = text[position++];
        if (chunkLength == kChunkCharacters) {
            result = SendChunk(chunk, chunkLength, address, fiveDigit);
            if (result < 0) break;
            // After a full chunk at 0x4400, the next chunk starts at 0x4500.
            address += kChunkCharacters / 2;
            chunkLength = 0;
        }
    }
    // Any remaining partial chunk is sent last, unless a stop has been requested by then.
    if (chunkLength > 0 && result > 0)
        result = StopRequested() ? kBSLStopped : SendChunk(chunk, chunkLength, address, fiveDigit);

    const int seconds = static_cast<int>(ElapsedMs(began) / 1000);
    if (progress_) Report(length, length, 2, 'W');
    if (result < 0)
        Note(1, "BSLSendFirmware failed with error %d (%d s)", result, seconds);
    else
        Note(10, "BSLSendFirmware successful (%d s)", seconds);
    return result;
}

int OrvaBSLHost::BSLSendVectors()
{
    // The loader gets this pause before the vectors are sent.
    PumpDelay(kVectorPauseMs);
    if (StopRequested()) {
        Note(1, "BSLSendVectors failed with error %d", kBSLStopped);
        return kBSLStopped;
    }
    // The vector table is widened into 32-bit words, the form the numbers are handed to BSLCommand
    // in.
    std::uint32_t words[kVectorCount];
    for (int i = 0; i < kVectorCount; ++i)
        words[i] = vectors_[i];
    int result = kBSLNoTries;
    char answer[kBSLAnswerSize];
    // Tries are made in the same way as for the other commands; a refusal waits kRefusalPauseMs
    // before the vectors are sent again.
    for (unsigned attempt = 0; attempt < tries_; ++attempt) {
        long elapsed = 0;
        // The loader answers "+" once the vectors are written, and restarts.
        result = BSLCommand('V', words, kVectorCount, '+', answer, sizeof answer, &elapsed, false);
        if (result > 0 || IsArgumentError(result)) break;
        PumpDelay(kRefusalPauseMs);
    }
    if (result < 0)
        Note(1, "BSLSendVectors failed with error %d", result);
    else
        Note(10, "BSLSendVectors successful");
    return result;
}
