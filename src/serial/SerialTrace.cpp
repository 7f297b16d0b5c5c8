#include "serial/SerialTrace.h"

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
