#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>
#include <string_view>

// A line trace of the serial channels: every byte written to and read from a
// port, and the port's opening, closing and baud changes, handed to a sink
// as they happen. Meant for watching an exchange on a terminal; it is never
// written to the diagnostic log (which is sent with feedback).
//
// The channel (OrvaSerial) only reports; a protocol above it may rewrite what
// is shown (hide secrets) and add a note (a loader frame decoded), see
// OrvaSerial::TraceView. Printing is the sink's business.

enum class SerialTraceEvent { Opened, Closed, Baud, Written, Read };

struct SerialTraceRecord {
    SerialTraceEvent event;
    std::string_view port;   // the channel's port name
    std::string_view bytes;  // Written, Read: the bytes as they may be shown
    std::string_view note;   // what the protocol makes of them; may be empty
    int baud = 0;            // Opened, Baud
};

class SerialTraceSink {
public:
    virtual ~SerialTraceSink() = default;
    virtual void OnSerialTrace(const SerialTraceRecord& record) = 0;
};

// The sink of every channel of the process; none (null) by default. Returns
// the previous one.
SerialTraceSink* SetSerialTraceSink(SerialTraceSink* sink);
SerialTraceSink* CurrentSerialTraceSink();

class ScopedSerialTraceSink {
public:
    explicit ScopedSerialTraceSink(SerialTraceSink* sink) : previous_(SetSerialTraceSink(sink)) {}
    ~ScopedSerialTraceSink() { SetSerialTraceSink(previous_); }
    ScopedSerialTraceSink(const ScopedSerialTraceSink&) = delete;
    ScopedSerialTraceSink& operator=(const ScopedSerialTraceSink&) = delete;

private:
    SerialTraceSink* previous_;
};

// Hands every record to two sinks (either may be null): the trace on a
// terminal and a recording at once.
class SerialTraceTee : public SerialTraceSink {
public:
    SerialTraceTee(SerialTraceSink* first, SerialTraceSink* second) : first_(first), second_(second) {}
    void OnSerialTrace(const SerialTraceRecord& record) override
    {
        if (first_) first_->OnSerialTrace(record);
        if (second_) second_->OnSerialTrace(record);
    }

private:
    SerialTraceSink* first_;
    SerialTraceSink* second_;
};

// A recording of a session (orvabsl --record FILE): every record as a JSON
// line (SerialRecordLine) in a file, flushed line by line so that a run cut
// short keeps what it did. Times count from the sink's creation.
//
// The file is the operator's own: created 0600, never written through a
// symbolic link, and only a regular file (a FIFO would hold the session up,
// a device swallow it). Every write is checked; the first that fails is
// told to the write-failure handler, once, and the recording stops there.
class SerialRecordSink : public SerialTraceSink {
public:
    SerialRecordSink();
    ~SerialRecordSink() override;
    SerialRecordSink(const SerialRecordSink&) = delete;
    SerialRecordSink& operator=(const SerialRecordSink&) = delete;
    // Creates (or empties) the file. 0, or -errno: -ELOOP for a symbolic
    // link, -EINVAL for what is not a regular file (*refusedMode, when
    // given, then holds what it is).
    int Open(const char* path, mode_t* refusedMode = nullptr);
    void OnSerialTrace(const SerialTraceRecord& record) override;
    using WriteFailureHandler = std::function<void(const std::string& path, int error)>;
    void SetWriteFailureHandler(WriteFailureHandler handler) { writeFailure_ = std::move(handler); }

private:
    int fd_ = -1;
    std::string path_;
    bool failed_ = false;
    WriteFailureHandler writeFailure_;
    std::int64_t startUs_;
};

// --- Formatting, as plain functions ---

// Bytes as readable text: printable characters as they are, carriage return
// and line feed as \r and \n, the backslash doubled, every other byte as
// \xNN (upper-case hex).
std::string SerialTraceEscape(std::string_view bytes);

// Local time of day with milliseconds: "HH:MM:SS.mmm". Wall-clock time, so
// that the traces of two programs on the same line (orvabsl and orvasim)
// can be laid side by side.
std::string SerialTraceTimeStamp(std::time_t seconds, unsigned milliseconds);
// The same for now.
std::string SerialTraceTimeStampNow();

// One line of trace without its time stamp (and without a line end):
//   PORT -> "bytes"            written
//   PORT <- "bytes"            read
//   PORT -> "bytes"  (note)    with the protocol's note
//   PORT opened at 9600 baud / PORT closed / PORT baud 57600
std::string SerialTraceLine(const SerialTraceRecord& record);

// One event of a recording, a JSON object without a line end:
//   {"t":1234.567,"event":"write","port":"/dev/ttyUSB0","baud":9600,"bytes":"get -ver\r"}
// t is milliseconds since the recording began; event is "open", "close",
// "baud", "write" or "read"; baud the line speed then; bytes (write and read
// only) as SerialTraceEscape shows them, so secrets stay masked as the
// protocol masks them for the trace.
std::string SerialRecordLine(const SerialTraceRecord& record, double ms);
