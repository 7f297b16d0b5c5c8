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

}  // namespace

void CliInstallTrace()
{
    static StderrTraceSink sink;
    SetSerialTraceSink(&sink);
}
