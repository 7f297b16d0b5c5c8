/*
 * Put queues bytes as a chunk with its start time and its time per character. TakeDue hands out
 * the characters that have arrived, and NextDueAt and NextWakeAt tell the caller when to look
 * again.
 */
#include "SimLinePacer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBitsPerCharacter = 10.0;  // start bit, 8 data bits, stop bit

}  // namespace

void SimLinePacer::Put(std::string_view bytes, int baud, double nowMs)
{
    if (bytes.empty()) return;
    Chunk chunk;
    chunk.bytes.assign(bytes);
    // At 9600 baud one character takes 10 * 1000 / 9600, about 1.042 ms.
    chunk.charMs = baud > 0 ? kBitsPerCharacter * 1000.0 / baud : 0;
    chunk.paced = paced_ && baud > 0;
    // A paced chunk starts no earlier than the end of the chunks queued before it; unpaced chunks
    // leave lineFreeAtMs_ alone.
    chunk.startMs = chunk.paced ? std::max(nowMs, lineFreeAtMs_) : nowMs;
    if (chunk.paced) lineFreeAtMs_ = chunk.DueAt(chunk.bytes.size() - 1);
    chunks_.push_back(std::move(chunk));
}

std::string SimLinePacer::TakeDue(double nowMs)
{
    std::string due;
    while (!chunks_.empty()) {
        Chunk& chunk = chunks_.front();
        std::size_t end = chunk.bytes.size();
        if (chunk.paced) {
            // Characters whose last bit has arrived by now.
            const double arrived = std::floor((nowMs - chunk.startMs) / chunk.charMs + 1e-9);
            end = arrived <= 0 ? 0 : std::min(end, static_cast<std::size_t>(arrived));
        }
        if (end <= chunk.taken) break;
        const std::size_t n = end - chunk.taken;
        due.append(chunk.bytes, chunk.taken, n);
        characters_ += n;
        wireMs_ += static_cast<double>(n) * chunk.charMs;
        chunk.taken = end;
        // A partly arrived chunk stops the loop, so later chunks never overtake it.
        if (chunk.taken < chunk.bytes.size()) break;
        chunks_.pop_front();
    }
    return due;
}

std::optional<double> SimLinePacer::NextDueAt() const
{
    if (chunks_.empty()) return std::nullopt;
    const Chunk& chunk = chunks_.front();
    return chunk.DueAt(chunk.taken);
}

std::optional<double> SimLinePacer::NextWakeAt() const
{
    for (const Chunk& chunk : chunks_) {
        const std::size_t cr = chunk.bytes.find('\r', chunk.taken);
        if (cr != std::string::npos) return chunk.DueAt(cr);
    }
    if (chunks_.empty()) return std::nullopt;
    const Chunk& last = chunks_.back();
    return last.DueAt(last.bytes.size() - 1);
}

void SimLinePacer::Clear()
{
    chunks_.clear();
    lineFreeAtMs_ = 0;
}
