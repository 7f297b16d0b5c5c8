#include "SimLoader.h"

#include <cstdio>
#include <vector>

#include "SimCable.h"
#include "SimFlash.h"
#include "SimInstrument.h"
#include "SimKinds.h"
#include "SimSelfCheck.h"
#include "SimSettings.h"
#include "serial/Timing.h"

namespace {

constexpr std::uint32_t kLoaderCodeStart = 0xFA00;
constexpr std::uint32_t kVectorSegmentStart = 0xFE00;
constexpr std::uint32_t kVectorSegmentEnd = 0x10000;
constexpr unsigned kVectorWords = 16;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of a run of hex digits; false when one is not a digit.
bool ReadHex(std::string_view text, std::uint32_t* value)
{
    if (text.empty()) return false;
    std::uint32_t number = 0;
    for (const char c : text) {
        const int digit = HexValue(c);
        if (digit < 0) return false;
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    *value = number;
    return true;
}

// An address as "@" and "X" carry it: four or five hex digits.
bool ReadAddress(std::string_view payload, std::uint32_t* address)
{
    return (payload.size() == 4 || payload.size() == 5) && ReadHex(payload, address);
}

// Words as the frames carry them, four hex digits each, high byte first,
// turned into the bytes of memory in address order.
bool ReadWords(std::string_view payload, std::vector<std::uint8_t>* bytes)
{
    if (payload.empty() || payload.size() % 4 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < payload.size(); i += 4) {
        std::uint32_t word = 0;
        if (!ReadHex(payload.substr(i, 4), &word)) return false;
        bytes->push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes->push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return true;
}

// The checksum the host puts on a frame: the characters before the digits,
// separator included, summed modulo 0xFFFF.
unsigned FrameChecksum(std::string_view text)
{
    unsigned long sum = 0;
    for (const char c : text)
        sum += static_cast<unsigned char>(c);
    return static_cast<unsigned>(sum % 0xFFFF);
}

bool TouchesLoaderCode(std::uint32_t start, std::size_t count)
{
    return start < kVectorSegmentStart && start + count > kLoaderCodeStart;
}

bool TouchesVectorSegment(std::uint32_t start, std::size_t count)
{
    return start < kVectorSegmentEnd && start + count > kVectorSegmentStart;
}

class LoaderSession {
public:
    LoaderSession(SimInstrument& sim, SimLoaderModel& loader)
        : sim_(sim), loader_(loader), flash_(sim.Model<SimFlash>()), memory_(SimKindMemoryOf(sim.Config().kind))
    {
        if (memory_) flash_.SetInfoMemory(memory_->infoStart, memory_->infoSegment, memory_->infoSegments);
    }

    void Line(const std::string& line)
    {
        // The loader follows the host's rate, but its kind's loader is
        // spoken to at one rate: a line at another is worth a word in the
        // trace (the tests of every kind look for it).
        if (memory_ && sim_.HostBaud() != 0 && sim_.HostBaud() != memory_->loaderBaud)
            sim_.Trace("the loader took a line at " + std::to_string(sim_.HostBaud()) +
                       " baud, not at its kind's " + std::to_string(memory_->loaderBaud));
        SimLoaderFrame entry{line, sim_.HostBaud(), {}};
        entry.answer = Answer(line);
        if (!entry.answer.empty() && (entry.answer[0] == '-' || entry.answer[0] == '?')) ++loader_.refusals;
        const unsigned delayMs = FlashDelayMs();
        sim_.Send(entry.answer, delayMs);
        // The instrument restarts once the vectors are written and answered.
        if (restartAfterAnswer_) Restart(delayMs);
        if (loader_.journal.size() >= SimLoaderModel::kJournalSize) loader_.journal.pop_front();
        loader_.journal.push_back(std::move(entry));
    }

private:
    // The flash work of this frame, in whole milliseconds of the clock that
    // times the answer. What is left of a millisecond is carried to the next
    // frame, and so is the part of the current millisecond already gone (on
    // a clock finer than milliseconds): each answer is off by less than a
    // millisecond, and a whole transfer keeps to the modelled time.
    unsigned FlashDelayMs()
    {
        if (busyUs_ == 0) return 0;
        loader_.flashBusyUs += busyUs_;
        const std::uint64_t total = loader_.flashCarryUs + CurrentClock().NowUs() % 1000 + busyUs_;
        loader_.flashCarryUs = static_cast<unsigned>(total % 1000);
        return static_cast<unsigned>(total / 1000);
    }
    void EraseSegment(std::uint32_t address)
    {
        flash_.EraseSegmentAt(address);
        busyUs_ += sim_.Config().loader.eraseSegmentUs;
    }

    // Whether the processor has memory the loader may erase (or write) at
    // address: the INFO segments that are not locked, and the main flash.
    bool Erasable(std::uint32_t address) const
    {
        if (!memory_) return true;
        const std::uint32_t infoEnd = memory_->infoStart + memory_->infoSegment * memory_->infoErasable;
        return (address >= memory_->infoStart && address < infoEnd) ||
               (address >= memory_->flashStart && address < memory_->flashEnd);
    }
    bool Writable(std::uint32_t address, std::size_t count) const
    {
        if (!memory_ || count == 0) return true;
        const std::uint32_t last = address + static_cast<std::uint32_t>(count) - 1;
        const bool vectors = address >= kVectorSegmentStart && last < kVectorSegmentEnd;
        return vectors || (Erasable(address) && Erasable(last));
    }
    // An address as the kind's loader reads it: five digits only where it
    // takes 20-bit addresses.
    bool ReadKindAddress(std::string_view payload, std::uint32_t* address) const
    {
        if (memory_ && !memory_->extended && payload.size() != 4)
            Object("an address of " + std::to_string(payload.size()) + " digits");
        return ReadAddress(payload, address);
    }
    // What the kind's processor would not take. The simulated loader takes
    // it all the same (a forced flash of another kind's image goes
    // through), and says so in the trace, where the tests of every kind
    // look for it.
    void Object(const std::string& what) const
    {
        sim_.Trace("the loader of a " + std::string(SimKindCode(sim_.Config().kind)) + " would refuse " + what);
    }

    std::string Version() const { return "+" + std::to_string(loader_.version) + "+\r"; }

    std::string Answer(const std::string& line)
    {
        const std::size_t n = line.size();
        const bool framed = n >= 6 && line[n - 5] == '.';
        std::uint32_t checksum = 0;
        if (!framed || !ReadHex(std::string_view(line).substr(n - 4), &checksum)) {
            // No frame: the version query in any form, or not understood.
            if (!line.empty() && line[0] == 'g') return Version();
            return "?";
        }
        if (FrameChecksum(std::string_view(line).substr(0, n - 4)) != checksum) return "-\r";

        const char letter = line[0];
        const std::string_view payload = std::string_view(line).substr(1, n - 6);
        ++loader_.framesTaken;
        const unsigned ofLetter = ++loader_.framesOfLetter[static_cast<unsigned char>(letter) & 0x7F];
        std::string answer;
        const SimLoaderConfig& config = sim_.Config().loader;
        if (!loader_.refusalDone && config.refuseLetter == letter && config.refuseNth == ofLetter) {
            loader_.refusalDone = true;
            answer = "-\r";
        } else {
            answer = Command(letter, payload);
        }
        // Carried out, but the answer is lost with the cable.
        if (SimPullAtFrame(sim_, letter, ofLetter)) return {};
        if (config.pullCableAfter != 0 && loader_.framesTaken == config.pullCableAfter) {
            loader_.cablePulled = true;
            sim_.Trace("the cable is pulled");
        }
        return answer;
    }

    std::string Command(char letter, std::string_view payload)
    {
        switch (letter) {
            case 'g':
                return Version();
            case '@':
                if (!ReadKindAddress(payload, &loader_.writeAddress)) return "-\r";
                return "+\r";
            case 'X': {
                std::uint32_t address = 0;
                if (!ReadKindAddress(payload, &address) || (address >= kLoaderCodeStart && address < kVectorSegmentEnd))
                    return "-\r";
                if (!Erasable(address)) {
                    char text[48];
                    std::snprintf(text, sizeof text, "to erase at %X", static_cast<unsigned>(address));
                    Object(text);
                }
                EraseSegment(address);
                loader_.vectorSegmentFresh = false;
                // The firmware keeps its settings in flash: they go with it.
                SimSettingsErased(sim_);
                return "+\r";
            }
            case 'W': {
                std::vector<std::uint8_t> bytes;
                if (payload.size() > 512 || !ReadWords(payload, &bytes)) return "-\r";
                if (!Program(loader_.writeAddress, bytes)) return "-\r";
                loader_.writeAddress += static_cast<std::uint32_t>(bytes.size());
                return "+\r";
            }
            case 'V': {
                std::vector<std::uint8_t> bytes;
                if (payload.size() != kVectorWords * 4 || !ReadWords(payload, &bytes)) return "-\r";
                Program(kSimVectorsAt, bytes);
                restartAfterAnswer_ = true;
                return "+\r";
            }
            default:
                return "?\r";
        }
    }

    bool Program(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
    {
        if (address >= SimFlash::kSize || bytes.size() > SimFlash::kSize - address) return false;
        if (TouchesLoaderCode(address, bytes.size())) return false;
        if (!Writable(address, bytes.size())) {
            char text[48];
            std::snprintf(text, sizeof text, "to write at %X", static_cast<unsigned>(address));
            Object(text);
        }
        if (TouchesVectorSegment(address, bytes.size()) && !loader_.vectorSegmentFresh) {
            EraseSegment(kVectorSegmentStart);
            loader_.vectorSegmentFresh = true;
        }
        if (!flash_.Write(address, bytes.data(), bytes.size())) return false;
        busyUs_ += static_cast<std::uint64_t>(sim_.Config().loader.writeWordUs) * (bytes.size() / 2);
        return true;
    }

    void Restart(unsigned answerDelayMs)
    {
        loader_.restarting = true;
        loader_.connected = false;
        ++loader_.restarts;
        sim_.After(answerDelayMs + sim_.Config().loader.restartMs, [](SimInstrument& sim) {
            SimLoaderModel& loader = sim.Model<SimLoaderModel>();
            loader.restarting = false;
            // The new firmware tells the version its image carries.
            const SimFlash& flash = sim.Model<SimFlash>();
            SimCheckBlock block;
            if (SimReadCheckBlock(flash.Data(), flash.Size(), &block) == SimCodeCheck::Good) {
                const int kind = *SimKindCode(block.kind) ? block.kind : sim.Config().kind;
                sim.Config().versionText = std::string(SimKindCode(kind)) + " " + SimVersionString(block.version);
            }
            sim.SetProgram(SimProgram::Firmware);
            SimPullAtRestart(sim);
        });
    }

    SimInstrument& sim_;
    SimLoaderModel& loader_;
    SimFlash& flash_;
    const SimKindMemory* memory_;  // null: any memory goes
    std::uint64_t busyUs_ = 0;  // the flash work of the frame at hand
    bool restartAfterAnswer_ = false;
};

}  // namespace

void SimLoaderProtocol::OnStart(SimInstrument& sim)
{
    SimLoaderModel& loader = sim.Model<SimLoaderModel>();
    // A freshly started loader waits for a connection; one that an
    // interrupted update left behind may still be connected.
    loader.connected = !loader.started && sim.Config().start == SimStart::LoaderConnected;
    loader.started = true;
    loader.line.clear();
    loader.restarting = false;
    loader.absent = false;
}

void SimLoaderProtocol::OnBytes(SimInstrument& sim, std::string_view bytes)
{
    SimLoaderModel& loader = sim.Model<SimLoaderModel>();
    const unsigned deafAt = sim.Config().loader.deafAtBaud;
    if (deafAt != 0 && sim.HostBaud() == static_cast<int>(deafAt)) return;
    for (const char c : bytes) {
        if (loader.absent || loader.restarting || loader.cablePulled) return;
        if (!loader.connected) {
            if (c == '\r') {
                ++loader.prompts;
                sim.Send("$");
            } else if (c == 'P') {
                ++loader.connects;
                loader.connected = true;
                loader.line.clear();
                sim.Send("#");
            }
            continue;
        }
        if (c != '\r') {
            if (loader.line.size() < kMaxLine) loader.line += c;
            continue;
        }
        const std::string line = loader.line;
        loader.line.clear();
        LoaderSession(sim, loader).Line(line);
    }
}

void SimLoaderProtocol::OnHostClosed(SimInstrument& sim)
{
    SimLoaderModel& loader = sim.Model<SimLoaderModel>();
    // Whatever was half received is lost with the line; the loader itself
    // keeps running (connected or not) until it restarts the instrument.
    loader.line.clear();
    loader.cablePulled = false;
    if (loader.absent && sim.Program() == SimProgram::Loader) {
        // No loader ever came: the instrument comes back in its firmware.
        loader.absent = false;
        sim.SetProgram(SimProgram::Firmware);
    }
}
