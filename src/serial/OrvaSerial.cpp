#include "serial/OrvaSerial.h"
#include "serial/PortGuidance.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <linux/tty_flags.h>
#include <new>
#include <string>

#include "log/OrvaLog.h"
#include "serial/Timing.h"

namespace {

constexpr const char* kTag = "OrvaSerial";
constexpr unsigned kReopenPauseMs = 100;
constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

// The error number OSOpen reports for a failed open. Callers (and the
// operator messages above them) know a port held by another program as
// error 5, "access denied"; on Linux that arrives as EBUSY (TIOCEXCL) or
// EWOULDBLOCK (the lock). A device node without a device (ENXIO, ENODEV) is
// as missing as no node at all (ENOENT, 2). Everything else is the errno.
int OpenErrorNumber(int err)
{
    if (err == EBUSY || err == EWOULDBLOCK || err == EAGAIN) return -kSerialPortBusy;
    if (err == ENXIO || err == ENODEV) return ENOENT;
    return err;
}

}  // namespace

OrvaSerial::OrvaSerial(OrvaLog* log) : log_(log) {}

OrvaSerial::~OrvaSerial()
{
    // Released without a log line; derived classes that want one call
    // OSClose in their own destructor.
    if (port_) {
        RestoreSerialFlags(false);
        port_->SetDtr(false);
        port_->Close();
    }
}

void OrvaSerial::LogLine(unsigned level, const char* tag, const char* format, ...) const
{
    if (!log_) return;
    va_list args;
    va_start(args, format);
    log_->LogMessageV(level, tag, format, args);
    va_end(args);
}

void OrvaSerial::TraceView(SerialTraceEvent, std::string&, std::string&) {}

void OrvaSerial::TraceBytes(SerialTraceEvent event, const char* bytes, unsigned count)
{
    SerialTraceSink* sink = CurrentSerialTraceSink();
    if (!sink || count == 0) return;
    std::string shown(bytes, count);
    std::string note;
    TraceView(event, shown, note);
    SerialTraceRecord record{event, portName_, shown, note, baud_};
    sink->OnSerialTrace(record);
}

void OrvaSerial::TraceState(SerialTraceEvent event, int baud)
{
    SerialTraceSink* sink = CurrentSerialTraceSink();
    if (!sink) return;
    SerialTraceRecord record{event, portName_, {}, {}, baud};
    sink->OnSerialTrace(record);
}

void OrvaSerial::SetReadBuffer(char* buffer)
{
    ownedBuffer_.reset();
    bufferOwned_ = false;
    gReadBuffer_ = buffer;
    ClearCollected();
}

void OrvaSerial::ClearCollected()
{
    collected_ = 0;
    if (gReadBuffer_) gReadBuffer_[0] = '\0';
}

int OrvaSerial::OSOpen(const char* name, int baud)
{
    lastOpenResult_ = OpenAndConfigure(name, baud);
    return lastOpenResult_;
}

int OrvaSerial::OpenAndConfigure(const char* name, int baud)
{
    if (HasHandle()) {
        LogLine(40, kTag, "OSOpen found port \"%d\" already open", port_ ? port_->Handle() : -1);
        OSClose();
        PumpDelay(kReopenPauseMs);
    }
    if (!name || !*name) {
        LogLine(1, kTag, "OSOpen was given no port name");
        return kResultMissingArgument;
    }
    if (strnlen(name, kPortNameMax + 1) > kPortNameMax) {
        LogLine(1, kTag, "OSOpen was given a port name longer than %u characters", kPortNameMax);
        return kResultBadArgument;
    }
    std::strncpy(portName_, name, kPortNameMax);
    portName_[kPortNameMax] = '\0';

    // Open, exclusively.
    std::unique_ptr<SerialPort> port = CurrentSerialPortProvider().Create(portName_);
    const std::string path = SerialDevicePath(portName_);
    int result = port ? port->Open(path) : -ENOENT;
    if (result < 0) {
        invalidHandle_ = true;
        const int error = OpenErrorNumber(-result);
        LogLine(1, portName_, "OSOpen failed to open comm port (error %d)", error);
        const std::string advice = PortOpenAdvice(portName_, -error);
        if (result == kSerialOwnTerminal)
            LogLine(1, portName_, "OSOpen: %s is the terminal this program runs in, not a serial port", path.c_str());
        else if (!advice.empty())
            LogLine(1, portName_, "OSOpen: %s", advice.c_str());
        else if (error == EACCES || error == EPERM)
            LogLine(1, portName_,
                    "OSOpen: no permission to open %s. Add your user to the group of the port (usually "
                    "\"dialout\": sudo usermod -a -G dialout $USER), then log out and in again.",
                    path.c_str());
        return -error;
    }
    port_ = std::move(port);
    invalidHandle_ = false;

    // The driver's queue sizes are fixed on Linux (4 KiB in the tty layer);
    // there is nothing to ask for.

    // Line settings: 8N1 raw at the baud rate, DTR and RTS on. A failure
    // leaves the port open; the next OSOpen or OSClose closes it.
    const int effectiveBaud = baud ? baud : kDefaultBaud;
    SerialPort::ConfigureStep step = SerialPort::ConfigureStep::None;
    result = port_->Configure(effectiveBaud, &step);
    if (result < 0) {
        if (step == SerialPort::ConfigureStep::ReadSettings)
            LogLine(1, portName_, "OSOpen failed to retreive DCB on comm port (error %d)", -result);
        else
            LogLine(1, portName_, "OSOpen failed to apply DCB on comm port (error %d)", -result);
        return result;
    }
    baud_ = effectiveBaud;
    // The read time-out (100 ms) is the port's own (SerialPort::Read).
    port_->SetDtr(true);
    RequestLowLatency();

    if (!gReadBuffer_) {
        ownedBuffer_.reset(new (std::nothrow) char[kReadBufferSize]);
        if (!ownedBuffer_) return kResultNoMemory;
        gReadBuffer_ = ownedBuffer_.get();
        bufferOwned_ = true;
    }
    std::memset(gReadBuffer_, 0, kReadBufferSize);
    collected_ = 0;
    answerComplete_ = false;

    LogLine(30, portName_, "OSOpen successfully opened and configured comm port at %d baud", baud_);
    TraceState(SerialTraceEvent::Opened, baud_);
    return 1;
}

// Many USB serial adapters hold received bytes for up to 16 ms before they
// pass them on, hoping for more; every answer of the loader would wait that
// long, which adds seconds to an update of hundreds of frames. Where the
// driver knows low latency it passes each byte on at once. Ports whose
// driver has no such setting (pseudo-terminals and some adapters answer
// ENOTTY or EINVAL) go on as they are, without a word.
void OrvaSerial::RequestLowLatency()
{
    restoreSerialFlags_ = false;
    int flags = 0;
    int result = port_->GetSerialFlags(&flags);
    if (result == -ENOTTY || result == -EINVAL) return;
    if (result < 0) {
        LogLine(30, kTag, "OSOpen could not read the serial flags of %s (error %d)", portName_, -result);
        return;
    }
    if (flags & kLowLatency) {
        LogLine(30, kTag, "OSOpen found low latency already on for %s", portName_);
        return;
    }
    result = port_->SetSerialFlags(flags | kLowLatency);
    if (result == -ENOTTY || result == -EINVAL) return;
    if (result < 0) {
        LogLine(30, kTag, "OSOpen could not set low latency on %s (error %d)", portName_, -result);
        return;
    }
    restoreSerialFlags_ = true;
    savedSerialFlags_ = flags;
    LogLine(30, kTag, "OSOpen set low latency on %s (serial flags 0x%X, were 0x%X)", portName_,
            static_cast<unsigned>(flags | kLowLatency), static_cast<unsigned>(flags));
}

// Puts back the flags OSOpen changed, so that the port behaves for the next
// program as it did before.
void OrvaSerial::RestoreSerialFlags(bool logIt)
{
    if (!restoreSerialFlags_) return;
    restoreSerialFlags_ = false;
    const int result = port_->SetSerialFlags(savedSerialFlags_);
    if (!logIt) return;
    if (result < 0)
        LogLine(30, kTag, "OSClose could not restore the serial flags of %s (error %d)", portName_, -result);
    else
        LogLine(30, kTag, "OSClose restored the serial flags of %s (0x%X)", portName_,
                static_cast<unsigned>(savedSerialFlags_));
}

int OrvaSerial::OSClose()
{
    if (!port_) {
        invalidHandle_ = false;
        return 0;
    }
    RestoreSerialFlags(true);
    port_->SetDtr(false);
    const int result = port_->Close();
    port_.reset();
    if (bufferOwned_) {
        ownedBuffer_.reset();
        gReadBuffer_ = nullptr;
        bufferOwned_ = false;
        collected_ = 0;
    }
    if (result < 0) {
        LogLine(1, portName_, "OSClose failed to close comm port (error %d)", -result);
        return result;
    }
    LogLine(30, portName_, "OSClose closed comm port");
    TraceState(SerialTraceEvent::Closed, baud_);
    return 1;
}

int OrvaSerial::OSWrite(const void* bytes, int count, unsigned* written)
{
    if (written) *written = 0;
    if (!port_) {
        LogLine(1, kTag, "OSWrite tried to write to a closed port");
        return kResultNoAnswer;
    }
    if (count < 0 || (!bytes && count > 0)) return kResultMissingArgument;
    const int result = port_->Write(bytes, static_cast<unsigned>(count));
    if (result < 0) {
        LogLine(1, portName_, "OSWrite WriteFile failed (error %d)", -result);
        return kResultNoAnswer;
    }
    if (written) *written = static_cast<unsigned>(result);
    TraceBytes(SerialTraceEvent::Written, static_cast<const char*>(bytes), static_cast<unsigned>(result));
    LogLine(40, portName_, "OSWrite wrote %d bytes", result);
    return result;
}

int OrvaSerial::OSRead(char* buffer, unsigned capacity, unsigned* size)
{
    unsigned ignored = 0;
    unsigned& got = size ? *size : ignored;
    got = 0;
    if (!gReadBuffer_) return kResultNoMemory;
    if (!buffer) capacity = 0;

    if (collected_ > 0) {
        unsigned length = collected_;
        if (capacity < length) {
            // What does not fit is lost; the port is not read either.
            length = capacity;
            answerComplete_ = true;
        }
        if (length > 0) std::memcpy(buffer, gReadBuffer_, length);
        got = length;
        ClearCollected();
        LogLine(40, portName_, "OSRead read %d bytes from gReadBuffer", static_cast<int>(got));
    }
    if (answerComplete_) {
        answerComplete_ = false;
        return static_cast<int>(got);
    }
    if (!port_) {
        LogLine(1, kTag, "OSRead tried to read from a closed port");
        return kResultNoAnswer;
    }
    const int result = port_->Read(buffer + got, capacity - got);
    if (result < 0) {
        LogLine(1, portName_, "OSRead ReadFile failed (error %d)", -result);
        return kResultNoAnswer;
    }
    TraceBytes(SerialTraceEvent::Read, buffer + got, static_cast<unsigned>(result));
    got += static_cast<unsigned>(result);
    LogLine(40, portName_, "OSRead read %d btyes", static_cast<int>(got));
    return static_cast<int>(got);
}

// Collects into gReadBuffer from its start until ch arrives. The text is kept
// NUL-terminated, so at most kReadBufferSize - 1 bytes are collected: when
// that many have come without ch, OSWait stops at once and returns 0 like a
// time-out, leaving the rest of the input in the system's queue. The next
// OSRead hands over the full buffer and reads the port for more.
//
// (The wait on a machine without a fine clock, which only slept, does not
// arise here: the monotonic clock always has milliseconds.)
int OrvaSerial::OSWait(unsigned ms, char ch)
{
    if (!port_) {
        LogLine(1, kTag, "OSWait tried to operate on a closed port");
        return kResultNoAnswer;
    }
    if (!gReadBuffer_) return kResultNoMemory;
    const int result = CollectUntil(ms, ch);
    // What this wait read, in one piece, whatever its end.
    TraceBytes(SerialTraceEvent::Read, gReadBuffer_, collected_);
    return result;
}

int OrvaSerial::CollectUntil(unsigned ms, char ch)
{
    const std::uint32_t start = MsTick();
    std::uint32_t elapsedAtEmptyRead = 0;
    unsigned emptyReads = 0;
    ClearCollected();
    answerComplete_ = false;
    for (;;) {
        const unsigned room = kReadBufferSize - 1 - collected_;
        if (room == 0) {
            LogLine(30, portName_, "OSWait filled its buffer with %d bytes, but never found '%c' in %d ms",
                    static_cast<int>(collected_), ch, static_cast<int>(MsTick() - start));
            return 0;
        }
        const int result = port_->Read(gReadBuffer_ + collected_, room);
        if (result < 0) {
            LogLine(1, portName_, "OSWait ReadFile failed (error %d)", -result);
            return kResultNoAnswer;
        }
        if (result > 0) {
            collected_ += static_cast<unsigned>(result);
            gReadBuffer_[collected_] = '\0';
            if (std::memchr(gReadBuffer_, ch, collected_)) {
                answerComplete_ = true;
                LogLine(40, portName_, "OSWait found '%c' in %d ms", ch, static_cast<int>(elapsedAtEmptyRead));
                return static_cast<int>(static_cast<signed char>(ch));
            }
            continue;
        }
        const std::uint32_t elapsed = MsTick() - start;
        elapsedAtEmptyRead = elapsed;
        if (elapsed > ms) {
            LogLine(40, portName_, "OSWait read %d bytes, but never found '%c' in %d ms", static_cast<int>(collected_),
                    ch, static_cast<int>(elapsed));
            return 0;
        }
        // A long wait keeps the window alive from the sixth empty read on.
        // The read itself waits (up to 100 ms, and no longer than it takes
        // the answer to come), so the window's messages are handled between
        // reads rather than in a pause of 200 ms, which would sleep past an
        // answer arriving meanwhile and find it up to 200 ms late.
        if (++emptyReads >= 6 && ms > 400) CurrentPump().DispatchMessages();
    }
}

int OrvaSerial::OSPurge()
{
    if (port_) port_->PurgeInput();
    ClearCollected();
    return 0;
}

// On a channel that was opened once and is closed now, the port has nothing
// to apply the rate to: that fails with -EBADF (9).
int OrvaSerial::OSHostBaud(int baud)
{
    if (baud == baud_) return 0;
    if (portName_[0] == '\0') return kSerialNeverOpened;
    const int result = port_ ? port_->SetBaud(baud) : -EBADF;
    if (result < 0) {
        LogLine(1, portName_, "OSHostBaud failed to apply new baud rate \"%d\" (error %d)", baud, -result);
        return result;
    }
    baud_ = baud;
    TraceState(SerialTraceEvent::Baud, baud_);
    return 1;
}
