#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SimProtocol.h"

// Playing back a recorded session (orvabsl --record FILE, orvasim --replay
// FILE): the instrument's side of the recording, checked against what the
// host sends now.
//
// A recording holds one JSON object a line: "t" (milliseconds since it
// began), "event" ("open", "close", "baud", "write", "read"), "port", "baud"
// (the line speed then) and, for "write" and "read", "bytes" as the trace
// shows them (\r, \n, \\ and \xNN escaped).
//
// The replay walks the host's writes in order. Bytes the host sends are
// gathered until they match the next recorded write; then the reads that
// followed it in the recording are sent, each as long after the write as it
// came then. A write must match exactly, at the recorded line speed, except
//   - a masked secret ("********" where the trace hid the APN password or
//     the authentication key) matches whatever the host sends there;
//   - the clock the host sets ("set -sec N", "set -t H:M:S"), which depends
//     on the moment of the run: each run of digits matches any run of
//     digits.
// Anything else is a mismatch, told once with the recorded and the sent text;
// the replay then says nothing more. Open, close and baud events are the
// record's context: the host's line speed is checked at every write.

struct SimReplayEvent {
    enum class Kind { Open, Close, Baud, Write, Read };
    Kind kind = Kind::Read;
    double ms = 0;
    int baud = 0;
    std::string bytes;  // Write, Read: the bytes themselves
    std::size_t line = 0;  // in the recording, from 1
};

// Turns a trace's escaped text back into bytes (\r \n \\ \xNN). False at a
// broken escape.
bool SimReplayUnescape(std::string_view text, std::string* bytes);

// Reads a recording; false with an explanation (naming the line) in error.
bool SimReadRecording(const std::string& path, std::vector<SimReplayEvent>* events, std::string& error);

// How far a host's bytes match a recorded write.
struct SimReplayMatch {
    enum class Result { Full, NeedMore, Mismatch };
    Result result;
    std::size_t consumed = 0;  // Full: the host's bytes that made the write
};
SimReplayMatch SimMatchRecordedWrite(std::string_view recorded, std::string_view sent);

// The replay's state in the instrument (Model<SimReplayModel>()).
struct SimReplayModel {
    std::vector<SimReplayEvent> events;
    std::size_t next = 0;      // the next event to play
    std::string pending;       // the host's bytes not yet matched
    double anchorMs = 0;       // recorded time of the last write matched
    std::uint32_t anchorTick = 0;  // MsTick() when it was matched
    bool anchored = false;
    bool failed = false;
    std::string mismatch;      // the one mismatch told
    unsigned writesMatched = 0;
    unsigned writes = 0;       // in the recording
    bool Complete() const;     // every event played, no mismatch
};

// Loads the recording into the instrument and starts playing it.
bool SimStartReplay(SimInstrument& sim, const std::string& path, std::string& error);

// The summary orvasim tells on exit: "replay: complete, N writes matched"
// or what went wrong.
std::string SimReplaySummary(SimInstrument& sim);

class SimReplayProtocol : public SimProtocol {
public:
    void OnBytes(SimInstrument& sim, std::string_view bytes) override;
    void OnHostOpened(SimInstrument& sim) override;
};
