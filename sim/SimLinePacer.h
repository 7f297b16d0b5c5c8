#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// One direction of a serial line: what is put in comes out no faster than
// an 8N1 line at its baud rate carries it, 10 bits a character, each
// character once its last bit has arrived. A character put on a quiet line
// starts at once; one put behind others waits its turn. Unpaced, every
// character is there at once.
//
// It also counts what came out and its time on the wire at the rate it
// went at, paced or not: the least time the line needs for it.
//
// Times are milliseconds as doubles, from whatever clock the caller keeps.
class SimLinePacer {
public:
    explicit SimLinePacer(bool paced = false) : paced_(paced) {}
    void SetPaced(bool paced) { paced_ = paced; }

    void Put(std::string_view bytes, int baud, double nowMs);
    // The characters that have arrived by nowMs, in order.
    std::string TakeDue(double nowMs);
    // When the next character arrives; nothing when none is on its way.
    std::optional<double> NextDueAt() const;
    // When the other end needs to look next: when the next carriage return
    // arrives (the end of a command, a frame or an answer), or else the last
    // character on its way. Waking for every character of a long frame would
    // only cost time; what arrived before is taken along then.
    std::optional<double> NextWakeAt() const;
    bool Empty() const { return chunks_.empty(); }
    // Drops what is on its way (the line went down); it is not counted.
    void Clear();

    std::uint64_t Characters() const { return characters_; }
    double WireMs() const { return wireMs_; }

private:
    struct Chunk {
        std::string bytes;
        std::size_t taken = 0;
        double startMs = 0;  // when the first character started on the wire
        double charMs = 0;   // time on the wire of one character
        bool paced = false;
        double DueAt(std::size_t index) const { return paced ? startMs + static_cast<double>(index + 1) * charMs : startMs; }
    };

    bool paced_;
    std::deque<Chunk> chunks_;
    double lineFreeAtMs_ = 0;  // when the last character put in has arrived
    std::uint64_t characters_ = 0;
    double wireMs_ = 0;
};
