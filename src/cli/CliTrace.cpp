#include "cli/CliTrace.h"

#include <cstdio>
#include <string>

#include "serial/SerialTrace.h"

namespace {

class StderrTraceSink : public SerialTraceSink {
public:
    void OnSerialTrace(const SerialTraceRecord& record) override
    {
        const std::string line = "orvabsl: " + SerialTraceTimeStampNow() + " " + SerialTraceLine(record) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
};

StderrTraceSink gStderrSink;
SerialRecordSink gRecordSink;
bool gTraceOn = false;
bool gRecordOn = false;

// The trace, the recording, or both.
void InstallSinks()
{
    static SerialTraceTee both(&gStderrSink, &gRecordSink);
    if (gTraceOn && gRecordOn)
        SetSerialTraceSink(&both);
    else if (gRecordOn)
        SetSerialTraceSink(&gRecordSink);
    else if (gTraceOn)
        SetSerialTraceSink(&gStderrSink);
}

}  // namespace

void CliInstallTrace()
{
    gTraceOn = true;
    InstallSinks();
}

int CliInstallRecording(const std::string& path)
{
    const int r = gRecordSink.Open(path.c_str());
    if (r < 0) return r;
    gRecordOn = true;
    InstallSinks();
    return 0;
}
