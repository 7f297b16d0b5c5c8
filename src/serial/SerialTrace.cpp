#include "serial/SerialTrace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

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
    return "?";
}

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

SerialRecordSink::SerialRecordSink() : startUs_(SteadyUs()) {}

SerialRecordSink::~SerialRecordSink()
{
    if (file_) std::fclose(file_);
}

int SerialRecordSink::Open(const char* path)
{
    if (file_) std::fclose(file_);
    file_ = std::fopen(path, "w");
    if (!file_) return -errno;
    startUs_ = SteadyUs();
    return 0;
}

void SerialRecordSink::OnSerialTrace(const SerialTraceRecord& record)
{
    if (!file_) return;
    const std::string line = SerialRecordLine(record, static_cast<double>(SteadyUs() - startUs_) / 1000.0) + "\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
}
