/*
 * Runs one simulated instrument on a virtual millisecond clock. The host side calls Feed, Take and
 * the Host* notifications, and each of these forwards to the protocol of the running program or to
 * all protocols. Protocols answer through Send, which queues time-stamped output, and through
 * After, which queues timed actions. Feed, Take, TakeAll and the persist hook all pass through
 * Service, which runs the due actions first. The SimCableModel kept in the models decides when the
 * line is dead.
 */
#include "SimInstrument.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SimKinds.h"
#include "serial/Timing.h"

namespace {

// Due when its time is now or past, across the counter's wrap.
bool Due(std::uint32_t at, std::uint32_t now)
{
    // The signed difference survives the counter's wrap: at 0x00000005 with now 0xFFFFFFF0 gives
    // 0x15, which is positive, so the event is not due yet.
    return static_cast<std::int32_t>(at - now) <= 0;
}

}  // namespace

std::string SimDefaultVersionText(int kind)
{
    return std::string(SimKindCode(kind)) + " 1.73";
}

std::string SimPrintable(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        switch (c) {
            case '\r':
                text += "\\r";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\\':
                text += "\\\\";
                break;
            default:
                // Control bytes and bytes from 0x7F up are shown in hex, so a byte 0x01 becomes
                // \x01.
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                    text += hex;
                } else {
                    text += c;
                }
        }
    }
    return text;
}

SimInstrument::SimInstrument(SimConfig config) : config_(std::move(config))
{
    for (const SimProtocolEntry& entry : SimProtocolTable())
        protocols_[entry.program] = entry.make();
    // An instrument left in its loader starts there, and the loader's protocol hears OnStart.
    if (config_.start != SimStart::Firmware) SetProgram(SimProgram::Loader);
}

SimInstrument::~SimInstrument() = default;

std::string SimInstrument::VersionText() const
{
    // An explicit text wins, then a version number formatted with the kind's code, then the
    // default.
    if (!config_.versionText.empty()) return config_.versionText;
    if (config_.versionNumber > 0)
        return std::string(SimKindCode(config_.kind)) + " " + SimVersionString(config_.versionNumber);
    return SimDefaultVersionText(config_.kind);
}

SimProtocol* SimInstrument::Protocol(SimProgram program) const
{
    const auto it = protocols_.find(program);
    return it == protocols_.end() ? nullptr : it->second.get();
}

void SimInstrument::Feed(std::string_view bytes)
{
    // Timed actions that fell due before these bytes run first, so the host's bytes meet the state
    // they would have met.
    Service();
    if (bytes.empty()) return;
    // On a dead line the bytes are only traced and never reach a protocol.
    if (Model<SimCableModel>().Dead()) {
        Trace("lost on the dead line: \"" + SimPrintable(bytes) + "\"");
        return;
    }
    Trace("host sent \"" + SimPrintable(bytes) + "\"");
    if (SimProtocol* protocol = Protocol(program_)) protocol->OnBytes(*this, bytes);
    if (persist) persist();
}

std::size_t SimInstrument::Take(char* out, std::size_t capacity)
{
    Service();
    const std::uint32_t now = MsTick();
    std::size_t n = 0;
    // A chunk larger than the room left is taken in part, and its rest stays at the front for the
    // next call.
    while (n < capacity && !output_.empty() && Due(output_.front().at, now)) {
        std::string& bytes = output_.front().bytes;
        const std::size_t take = std::min(capacity - n, bytes.size());
        std::memcpy(out + n, bytes.data(), take);
        n += take;
        bytes.erase(0, take);
        if (bytes.empty()) output_.pop_front();
    }
    return n;
}

std::string SimInstrument::TakeAll()
{
    Service();
    const std::uint32_t now = MsTick();
    std::string all;
    while (!output_.empty() && Due(output_.front().at, now)) {
        all += output_.front().bytes;
        output_.pop_front();
    }
    return all;
}

void SimInstrument::DiscardReadyOutput()
{
    const std::uint32_t now = MsTick();
    while (!output_.empty() && Due(output_.front().at, now))
        output_.pop_front();
}

std::optional<std::uint32_t> SimInstrument::NextEventAt() const
{
    std::optional<std::uint32_t> next;
    const std::uint32_t now = MsTick();
    auto consider = [&](std::uint32_t at) {
        // An overdue time counts as now, so it cannot compare as far in the future after the wrap.
        if (Due(at, now)) at = now;
        if (!next || static_cast<std::int32_t>(at - *next) < 0) next = at;
    };
    // Only the front of the output is considered, because Send keeps the queue in time order.
    if (!output_.empty()) consider(output_.front().at);
    for (const Timed& timed : timed_)
        consider(timed.at);
    return next;
}

void SimInstrument::Service()
{
    // An action may queue further actions; those due at once run too.
    for (;;) {
        const std::uint32_t now = MsTick();
        auto due = timed_.end();
        for (auto it = timed_.begin(); it != timed_.end(); ++it) {
            if (!Due(it->at, now)) continue;
            // The earliest time wins; on equal times, the action queued first runs first.
            if (due == timed_.end() || static_cast<std::int32_t>(it->at - due->at) < 0 ||
                (it->at == due->at && it->order < due->order))
                due = it;
        }
        if (due == timed_.end()) return;
        // The action is moved out and erased before it runs, because it may call After and grow
        // timed_, which would invalidate the iterator.
        std::function<void(SimInstrument&)> action = std::move(due->action);
        timed_.erase(due);
        action(*this);
        if (persist) persist();
    }
}

void SimInstrument::HostOpened()
{
    hostConnected_ = true;
    Trace("host opened the port");
    SimCableModel& cable = Model<SimCableModel>();
    // Opening the port while the line is dead arms the countdown that the next close performs.
    if (cable.Dead()) cable.openedWhileOut = true;
    for (auto& [program, protocol] : protocols_)
        protocol->OnHostOpened(*this);
}

void SimInstrument::HostClosed()
{
    hostConnected_ = false;
    // Output is cleared before the protocols hear the close.
    output_.clear();  // whatever was on its way is lost with the connection
    Trace("host closed the port");
    SimCableModel& cable = Model<SimCableModel>();
    if (cable.Dead() && cable.openedWhileOut) {
        cable.openedWhileOut = false;
        if (--cable.outForOpens == 0) Trace("the cable is back: the line works again");
    }
    for (auto& [program, protocol] : protocols_)
        protocol->OnHostClosed(*this);
}

void SimInstrument::HostBaudChanged(int baud)
{
    // A repeated rate is ignored, so protocols hear only real changes.
    if (baud == hostBaud_) return;
    hostBaud_ = baud;
    Trace("host baud rate " + std::to_string(baud));
    for (auto& [program, protocol] : protocols_)
        protocol->OnHostBaudChanged(*this, baud);
}

void SimInstrument::Send(std::string_view bytes, unsigned delayMs)
{
    if (bytes.empty() || config_.faults.silent || Model<SimCableModel>().Dead()) return;
    // persist runs before anything is queued, so the saved state comes before the answer.
    if (persist) persist();
    std::uint32_t at = MsTick() + delayMs;
    // The line keeps the order: nothing overtakes what was sent before.
    if (!output_.empty() && static_cast<std::int32_t>(at - output_.back().at) < 0) at = output_.back().at;
    Trace("instrument sends \"" + SimPrintable(bytes) + "\"");
    // Output due at the same tick is joined into one chunk.
    if (!output_.empty() && output_.back().at == at)
        output_.back().bytes.append(bytes);
    else
        output_.push_back({at, std::string(bytes)});
}

void SimInstrument::After(unsigned delayMs, std::function<void(SimInstrument&)> action)
{
    // timedOrder_ gives actions with equal times their queue order for Service.
    timed_.push_back({MsTick() + delayMs, timedOrder_++, std::move(action)});
}

void SimInstrument::SetProgram(SimProgram program)
{
    program_ = program;
    Trace(program == SimProgram::Firmware ? "firmware starts" : "loader starts");
    if (SimProtocol* protocol = Protocol(program)) protocol->OnStart(*this);
}
