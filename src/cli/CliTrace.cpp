/*
 * Sends the serial trace events to stderr, to a recording file, or to both, through the one
 * process-wide sink that InstallSinks picks. CliInstallTrace and CliInstallRecording each set
 * their own flag and then install again, so whichever is called second switches the sink to the
 * tee that feeds both.
 */
#include "cli/CliTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/FileSafety.h"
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

// Each stderr line is built whole and then written with one fputs, so a line is not split by other
// output on stderr.
StderrTraceSink gStderrSink;
SerialRecordSink gRecordSink;
bool gTraceOn = false;
bool gRecordOn = false;

// The trace, the recording, or both.
void InstallSinks()
{
    // Built on the first call and kept for the life of the process, so the tee handed to
    // SetSerialTraceSink is still there after InstallSinks returns.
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

int CliInstallRecording(const std::string& path, std::string* refusal)
{
    // Open fills mode with the file's type when it refuses the path; only a -EINVAL with a nonzero
    // mode is told as "not a regular file", and any other code falls back to strerror.
    mode_t mode = 0;
    const int r = gRecordSink.Open(path.c_str(), &mode);
    if (r < 0) {
        if (refusal) {
            if (r == -ELOOP)
                *refusal = "\"" + path + "\" is a symbolic link: a recording is never written through one";
            else if (r == -EINVAL && mode != 0)
                *refusal = NotARegularFileMessage(path, mode);
            else
                *refusal = std::strerror(-r);
        }
        return r;
    }
    // A write that fails (a full disk) is told once, as the log's are; the
    // command goes on.
    gRecordSink.SetWriteFailureHandler([](const std::string& where, int error) {
        std::fflush(stdout);
        std::fprintf(stderr, "warning: cannot write the recording %s: %s; it ends here\n", where.c_str(),
                     std::strerror(error));
    });
    // Set only once the file is open, so a refused recording leaves the sink as it was.
    gRecordOn = true;
    InstallSinks();
    return 0;
}
