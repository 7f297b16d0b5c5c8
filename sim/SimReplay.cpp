/*
 * Plays back the instrument's side of a recorded session against what the host sends now.
 * SimStartReplay loads the recording into the instrument's SimReplayModel and switches to the
 * Replay program. From then on, SimReplayProtocol gathers the host's bytes in pending and calls
 * Play. Play walks the events in order: it sends the recorded reads and matches pending against
 * each recorded write through Tokens and MatchTokens. Each matched write becomes the anchor that
 * the reads after it are timed from, and the first mismatch sets failed, which stops all further
 * play.
 */
#include "SimReplay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "SimInstrument.h"
#include "serial/Timing.h"

namespace {

// The trace's mask for a hidden secret; any longer run of asterisks is taken as the same one mask.
constexpr const char* kMask = "********";
constexpr std::size_t kMaskLength = 8;
// A masked secret is at most this long; past it the host sent something else.
constexpr std::size_t kMaxMasked = 128;

// The clock commands: their numbers depend on the moment of the run.
bool SetsTheClock(std::string_view line)
{
    for (const std::string_view start : {std::string_view("set -sec "), std::string_view("set -t ")})
        if (line.substr(0, start.size()) == start) return true;
    return false;
}

// One piece of a recorded write: a Literal must match exactly, a Mask stands for a secret, and
// Digits stands for one run of digits. Only a Literal uses text.
struct Token {
    enum class Kind { Literal, Mask, Digits };
    Kind kind;
    std::string text;
};

// Adjacent plain bytes join into one Literal. Digits become tokens only in clock commands, so "set
// -t 12:30:05\r" gives Literal "set -t ", Digits, ":", Digits, ":", Digits, "\r".
std::vector<Token> Tokens(std::string_view recorded)
{
    std::vector<Token> tokens;
    const bool clock = SetsTheClock(recorded);
    auto literal = [&](char c) {
        if (tokens.empty() || tokens.back().kind != Token::Kind::Literal) tokens.push_back({Token::Kind::Literal, ""});
        tokens.back().text += c;
    };
    for (std::size_t i = 0; i < recorded.size();) {
        if (recorded.compare(i, kMaskLength, kMask) == 0) {
            tokens.push_back({Token::Kind::Mask, ""});
            i += kMaskLength;
            while (i < recorded.size() && recorded[i] == '*')
                ++i;
        } else if (clock && std::isdigit(static_cast<unsigned char>(recorded[i]))) {
            tokens.push_back({Token::Kind::Digits, ""});
            while (i < recorded.size() && std::isdigit(static_cast<unsigned char>(recorded[i])))
                ++i;
        } else {
            literal(recorded[i++]);
        }
    }
    return tokens;
}

using Result = SimReplayMatch::Result;

// Matches the tokens against the host's bytes. Up to the first mask there
// is one way through; from there on every position the tokens so far can
// end at is carried along at once, so that many masks in one line never make
// the match try their lengths one combination after another. Of several full
// matches the shortest is taken.
SimReplayMatch MatchTokens(const std::vector<Token>& tokens, std::string_view sent)
{
    std::size_t s = 0;
    std::size_t t = 0;
    for (; t < tokens.size() && tokens[t].kind != Token::Kind::Mask; ++t) {
        const Token& token = tokens[t];
        if (token.kind == Token::Kind::Literal) {
            for (std::size_t k = 0; k < token.text.size(); ++k) {
                // Running out of sent bytes inside a literal is not a mismatch, since the host may
                // still be sending.
                if (s + k >= sent.size()) return {Result::NeedMore};
                if (sent[s + k] != token.text[k]) return {Result::Mismatch};
            }
            s += token.text.size();
        } else {
            std::size_t end = s;
            while (end < sent.size() && std::isdigit(static_cast<unsigned char>(sent[end])))
                ++end;
            // A digit run that reaches the end of what was sent may go on, so it is whole only
            // once a non-digit follows.
            if (end == sent.size()) return {Result::NeedMore};
            if (end == s) return {Result::Mismatch};
            s = end;
        }
    }
    if (t == tokens.size()) return {Result::Full, s};

    const std::size_t firstMask = s;
    const std::size_t n = sent.size();
    // Where the run of digits that starts at each position ends.
    std::vector<std::size_t> digitsEnd(n + 1, n);
    for (std::size_t p = n; p-- > 0;)
        digitsEnd[p] = std::isdigit(static_cast<unsigned char>(sent[p])) ? digitsEnd[p + 1] : p;
    // at[p] is set when the tokens so far can end at p. Each token maps at into next, and the swap
    // makes next the new at.
    std::vector<char> at(n + 1, 0);
    at[s] = 1;
    std::vector<char> next(n + 1, 0);
    for (; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        std::fill(next.begin(), next.end(), 0);
        switch (token.kind) {
            case Token::Kind::Literal:
                for (std::size_t p = 0; p <= n; ++p)
                    if (at[p] && p + token.text.size() <= n && sent.compare(p, token.text.size(), token.text) == 0)
                        next[p + token.text.size()] = 1;
                break;
            case Token::Kind::Digits:
                // As in the first pass, a digit run counts only when it is non-empty and a
                // non-digit follows it.
                for (std::size_t p = 0; p <= n; ++p)
                    if (at[p] && p < n && digitsEnd[p] > p && digitsEnd[p] < n) next[digitsEnd[p]] = 1;
                break;
            case Token::Kind::Mask: {
                // A secret of 0 to kMaxMasked bytes: the end is reached from
                // any start within that distance.
                std::size_t starts = 0;
                // starts counts the set entries of at in the window of kMaxMasked + 1 positions
                // ending at end, so each mask costs one pass. For recorded "set -apn ********\r"
                // and sent "set -apn abc\r", at holds only 9. The mask sets next[9] through
                // next[13], and the "\r" then reaches 13 from 12.
                for (std::size_t end = 0; end <= n; ++end) {
                    starts += at[end] ? 1 : 0;
                    if (end > kMaxMasked && at[end - kMaxMasked - 1]) --starts;
                    if (starts > 0) next[end] = 1;
                }
                break;
            }
        }
        at.swap(next);
    }
    // The lowest set position is the shortest match; any bytes after it stay pending for the next
    // write.
    for (std::size_t p = 0; p <= n; ++p)
        if (at[p]) return {Result::Full, p};
    // More bytes may still complete it, unless the first secret ran too long.
    return {n - firstMask > kMaxMasked ? Result::Mismatch : Result::NeedMore};
}

std::string Shown(std::string_view bytes)
{
    return SimPrintable(bytes);
}

// failed stops Play and makes OnBytes ignore the host from then on, so only this one mismatch is
// told.
void Tell(SimInstrument& sim, SimReplayModel& model, const std::string& text)
{
    model.failed = true;
    model.mismatch = text;
    std::fprintf(stderr, "orvasim: replay mismatch: %s\n", text.c_str());
    std::fflush(stderr);
    sim.Trace("replay mismatch: " + text);
}

// Sends the reads that follow the last write matched, each at its recorded
// distance from it, and matches the host's pending bytes against the writes
// that come next.
void Play(SimInstrument& sim, SimReplayModel& model)
{
    while (!model.failed && model.next < model.events.size()) {
        const SimReplayEvent& event = model.events[model.next];
        switch (event.kind) {
            case SimReplayEvent::Kind::Open:
            case SimReplayEvent::Kind::Close:
            case SimReplayEvent::Kind::Baud:
                ++model.next;
                continue;
            case SimReplayEvent::Kind::Read: {
                const std::uint32_t now = MsTick();
                // This is the read's recorded distance from the last matched write, less the time
                // gone since then; the int32 cast keeps the elapsed time right across a wrapped
                // MsTick. With the write at t=1000, the read at t=1250 and the match 100 ms ago,
                // 150 remain. A late read gets 0.
                double due = event.ms - model.anchorMs;
                due -= static_cast<double>(static_cast<std::int32_t>(now - model.anchorTick));
                sim.Send(event.bytes, due > 0 ? static_cast<unsigned>(due) : 0);
                ++model.next;
                continue;
            }
            case SimReplayEvent::Kind::Write: {
                // Play waits at a write until the host has sent something, and the reads after it
                // wait too.
                if (model.pending.empty()) return;
                const SimReplayMatch match = SimMatchRecordedWrite(event.bytes, model.pending);
                if (match.result == Result::NeedMore) return;
                if (match.result == Result::Mismatch) {
                    Tell(sim, model,
                         "line " + std::to_string(event.line) + ": recorded \"" + Shown(event.bytes) +
                             "\", the host sent \"" + Shown(model.pending) + "\"");
                    return;
                }
                // The speed is compared only when both the host's rate and the recorded one are
                // known, that is, non-zero.
                if (sim.HostBaud() != 0 && event.baud != 0 && sim.HostBaud() != event.baud) {
                    Tell(sim, model,
                         "line " + std::to_string(event.line) + ": recorded \"" + Shown(event.bytes) + "\" at " +
                             std::to_string(event.baud) + " baud, the host sent it at " +
                             std::to_string(sim.HostBaud()) + " baud");
                    return;
                }
                // Only the bytes that made this write are dropped, since the rest may begin the
                // next write. This write becomes the anchor for the reads that follow it.
                model.pending.erase(0, match.consumed);
                model.anchorMs = event.ms;
                model.anchorTick = MsTick();
                model.anchored = true;
                ++model.writesMatched;
                ++model.next;
                continue;
            }
        }
    }
    // Bytes left over once every event has played are more than the recording holds.
    if (!model.failed && model.next >= model.events.size() && !model.pending.empty())
        Tell(sim, model, "after the end of the recording, the host sent \"" + Shown(model.pending) + "\"");
}

}  // namespace

// Each backslash must be followed by r, n, a backslash, or x with two hex digits. Otherwise, as
// with "\t" or a "\x4" at the end, it returns false with bytes holding what was decoded so far.
bool SimReplayUnescape(std::string_view text, std::string* bytes)
{
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *bytes += text[i];
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case 'r': *bytes += '\r'; break;
            case 'n': *bytes += '\n'; break;
            case '\\': *bytes += '\\'; break;
            case 'x': {
                if (i + 2 >= text.size()) return false;
                unsigned value = 0;
                if (std::sscanf(std::string(text.substr(i + 1, 2)).c_str(), "%2X", &value) != 1) return false;
                *bytes += static_cast<char>(value);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool SimReadRecording(const std::string& path, std::vector<SimReplayEvent>* events, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the recording " + path;
        return false;
    }
    events->clear();
    std::string text;
    std::size_t number = 0;
    while (std::getline(in, text)) {
        ++number;
        // Blank lines are skipped but still counted, so the line numbers in messages match the
        // file.
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string where = path + ", line " + std::to_string(number) + ": ";
        // Parsed without exceptions: a broken line comes back discarded and is reported with its
        // line.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object() || !line.contains("event") || !line["event"].is_string() ||
            !line.contains("t") || !line["t"].is_number()) {
            error = where + "not an event of a recording";
            return false;
        }
        SimReplayEvent event;
        event.line = number;
        event.ms = line["t"].get<double>();
        // A baud that is missing or not an integer stays 0, which Play treats as unknown.
        if (line.contains("baud") && line["baud"].is_number_integer()) event.baud = line["baud"].get<int>();
        const std::string name = line["event"].get<std::string>();
        if (name == "open")
            event.kind = SimReplayEvent::Kind::Open;
        else if (name == "close")
            event.kind = SimReplayEvent::Kind::Close;
        else if (name == "baud")
            event.kind = SimReplayEvent::Kind::Baud;
        else if (name == "write")
            event.kind = SimReplayEvent::Kind::Write;
        else if (name == "read")
            event.kind = SimReplayEvent::Kind::Read;
        else {
            error = where + "unknown event \"" + name + "\"";
            return false;
        }
        // Only write and read events need bytes; for them, a missing or badly escaped field
        // rejects the whole recording.
        if (event.kind == SimReplayEvent::Kind::Write || event.kind == SimReplayEvent::Kind::Read) {
            if (!line.contains("bytes") || !line["bytes"].is_string() ||
                !SimReplayUnescape(line["bytes"].get<std::string>(), &event.bytes)) {
                error = where + "its bytes cannot be read";
                return false;
            }
        }
        events->push_back(std::move(event));
    }
    return true;
}

SimReplayMatch SimMatchRecordedWrite(std::string_view recorded, std::string_view sent)
{
    return MatchTokens(Tokens(recorded), sent);
}

bool SimReplayModel::Complete() const
{
    return !failed && next >= events.size() && pending.empty();
}

bool SimStartReplay(SimInstrument& sim, const std::string& path, std::string& error)
{
    SimReplayModel& model = sim.Model<SimReplayModel>();
    if (!SimReadRecording(path, &model.events, error)) return false;
    model.writes = 0;
    for (const SimReplayEvent& event : model.events)
        model.writes += event.kind == SimReplayEvent::Kind::Write;
    // Reads before the first write are timed from here, and again from each host open until a
    // write has been matched.
    model.anchorTick = MsTick();
    sim.SetProgram(SimProgram::Replay);
    return true;
}

std::string SimReplaySummary(SimInstrument& sim)
{
    SimReplayModel& model = sim.Model<SimReplayModel>();
    const std::string counts = std::to_string(model.writesMatched) + " of " + std::to_string(model.writes) +
                               " writes matched";
    // A failure is reported first. A replay that stopped without failing, with events left or
    // bytes unmatched, is incomplete.
    if (model.failed) return "replay: failed, " + counts + ": " + model.mismatch;
    if (!model.Complete()) return "replay: incomplete, " + counts;
    return "replay: complete, " + counts;
}

void SimReplayProtocol::OnBytes(SimInstrument& sim, std::string_view bytes)
{
    SimReplayModel& model = sim.Model<SimReplayModel>();
    if (model.failed) return;
    model.pending.append(bytes);
    Play(sim, model);
}

void SimReplayProtocol::OnHostOpened(SimInstrument& sim)
{
    SimReplayModel& model = sim.Model<SimReplayModel>();
    // Whatever the instrument sent before the first write comes that long
    // after the port was first opened.
    if (!model.anchored) model.anchorTick = MsTick();
    // Every protocol hears the open, so play happens only while the replay runs. Reads that open
    // the recording are sent now, without waiting for the host's bytes.
    if (sim.Program() == SimProgram::Replay) Play(sim, model);
}
