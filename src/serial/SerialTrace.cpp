/*
 * Keeps one trace sink for the whole process and turns trace records into text, either as a
 * readable trace line or as a JSON line for a recording. A channel asks CurrentSerialTraceSink for
 * the sink and hands each record to OnSerialTrace. SerialRecordSink formats every record with
 * SerialRecordLine, stamped with the milliseconds since its start, and writes it whole to its
 * file. Open must succeed before anything is recorded; until then, and after the first failed
 * write, records are dropped.
 */
#include "serial/SerialTrace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sink given last to SetSerialTraceSink; null means records go nowhere.
SerialTraceSink* gSink = nullptr;

}  // namespace

SerialTraceSink* SetSerialTraceSink(SerialTraceSink* sink)
{
    SerialTraceSink* previous = gSink;
    gSink = sink;
    return previous;
}

SerialTraceSink* CurrentSerialTraceSink()
{
    return gSink;
}

std::string SerialTraceEscape(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    // Escapes only make the text longer, so the reserve above is a lower bound; for example, bytes
    // 0x0D 0x0A 0x01 become the 10 characters \r\n\x01.
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

std::string SerialTraceTimeStamp(std::time_t seconds, unsigned milliseconds)
{
    std::tm local{};
    // If the conversion fails, the placeholder has the same width as a real stamp.
    if (!localtime_r(&seconds, &local)) return "--:--:--.---";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds % 1000);
    return text;
}

std::string SerialTraceTimeStampNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Splitting a single millisecond count keeps the seconds and the milliseconds of the same
    // instant; for example, 5123 ms gives 5 s and 123 ms.
    return SerialTraceTimeStamp(static_cast<std::time_t>(ms / 1000), static_cast<unsigned>(ms % 1000));
}

std::string SerialTraceLine(const SerialTraceRecord& record)
{
    std::string line(record.port);
    switch (record.event) {
        case SerialTraceEvent::Opened:
            line += " opened at " + std::to_string(record.baud) + " baud";
            break;
        case SerialTraceEvent::Closed:
            line += " closed";
            break;
        case SerialTraceEvent::Baud:
            line += " baud " + std::to_string(record.baud);
            break;
        case SerialTraceEvent::Written:
        case SerialTraceEvent::Read:
            line += record.event == SerialTraceEvent::Written ? " -> \"" : " <- \"";
            line += SerialTraceEscape(record.bytes);
            line += '"';
            break;
    }
    if (!record.note.empty()) {
        line += "  (";
        line += record.note;
        line += ')';
    }
    return line;
}

namespace {

// A text as a JSON string: quotes and backslashes escaped, control
// characters as \u00NN.
std::string JsonString(std::string_view text)
{
    // Bytes from 0x80 up pass through unchanged. SerialRecordLine first runs the bytes through
    // SerialTraceEscape, so backslashes get doubled again here: a carriage return becomes \r and
    // then appears in the JSON as \\r.
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

const char* RecordEventName(SerialTraceEvent event)
{
    switch (event) {
        case SerialTraceEvent::Opened: return "open";
        case SerialTraceEvent::Closed: return "close";
        case SerialTraceEvent::Baud: return "baud";
        case SerialTraceEvent::Written: return "write";
        case SerialTraceEvent::Read: return "read";
    }
    // Reached only for a value outside the named enumerators.
    return "?";
}

// Uses the steady clock, so recorded times never jump when the wall clock is set.
std::int64_t SteadyUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string SerialRecordLine(const SerialTraceRecord& record, double ms)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", ms < 0 ? 0.0 : ms);
    std::string line = std::string("{\"t\":") + time + ",\"event\":\"" + RecordEventName(record.event) +
                       "\",\"port\":" + JsonString(record.port) + ",\"baud\":" + std::to_string(record.baud);
    if (record.event == SerialTraceEvent::Written || record.event == SerialTraceEvent::Read)
        line += ",\"bytes\":" + JsonString(SerialTraceEscape(record.bytes));
    line += '}';
    return line;
}

// The start time is set again when Open succeeds, so t counts from the opening of the file.
SerialRecordSink::SerialRecordSink() : startUs_(SteadyUs()) {}

SerialRecordSink::~SerialRecordSink()
{
    if (fd_ >= 0) ::close(fd_);
}

int SerialRecordSink::Open(const char* path, mode_t* refusedMode)
{
    // Reopening closes the old file and clears any earlier failure; if the new open fails, fd_
    // stays -1 and nothing is recorded.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = false;
    path_ = path ? path : "";
    // Never waiting (a FIFO without a reader), never through a link, and
    // emptied only once it is known to be a regular file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ENXIO || error == ELOOP) {
            // ENXIO: a FIFO nobody reads; ELOOP: a symbolic link.
            struct stat info {};
            // lstat, not stat, so the mode reported for a link is the link's own.
            if (::lstat(path_.c_str(), &info) == 0 && refusedMode) *refusedMode = info.st_mode;
            // A FIFO is reported with the same code as any other file that is not regular.
            return error == ENXIO ? -EINVAL : -ELOOP;
        }
        return -error;
    }
    struct stat info {};
    // Checking the descriptor that was actually opened, not the path, ties the check to that file;
    // if fstat fails, info stays zeroed and *refusedMode gets 0.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (refusedMode) *refusedMode = info.st_mode;
        ::close(fd);
        return -EINVAL;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    fd_ = fd;
    startUs_ = SteadyUs();
    return 0;
}

void SerialRecordSink::OnSerialTrace(const SerialTraceRecord& record)
{
    // Before a successful Open, or after a failed write, records are dropped silently.
    if (fd_ < 0 || failed_) return;
    const std::string line = SerialRecordLine(record, static_cast<double>(SteadyUs() - startUs_) / 1000.0) + "\n";
    // write may take only part of the line, so the loop goes on from the offset already written
    // until the whole line is out.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full disk, a file size limit: told once; the session goes on
        // without its recording.
        failed_ = true;
        // A write that returns 0 sets no errno, so it is reported as ENOSPC.
        const int error = n < 0 ? errno : ENOSPC;
        if (writeFailure_) writeFailure_(path_, error);
        return;
    }
}
