#pragma once

// A line trace sink that keeps the lines (without time stamps) for a test,
// installed for the lifetime of the object.

#include <string>
#include <vector>

#include "serial/SerialTrace.h"

class RecordingTraceSink : public SerialTraceSink {
public:
    RecordingTraceSink() : previous_(SetSerialTraceSink(this)) {}
    ~RecordingTraceSink() override { SetSerialTraceSink(previous_); }
    RecordingTraceSink(const RecordingTraceSink&) = delete;
    RecordingTraceSink& operator=(const RecordingTraceSink&) = delete;

    void OnSerialTrace(const SerialTraceRecord& record) override { lines.push_back(SerialTraceLine(record)); }

    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    std::vector<std::string> lines;

private:
    SerialTraceSink* previous_;
};
