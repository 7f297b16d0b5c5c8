// The line trace of the serial channel: the formatting functions, and what a
// channel hands its sink (every byte written and read, once, and the port's
// changes) while the diagnostic log never sees the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/OrvaSerial.h"
#include "serial/SerialTrace.h"
#include "support/RecordingTraceSink.h"
#include "support/ScopedTz.h"
#include "unit/serial/ScriptedSerialPort.h"

TEST(SerialTraceFormat, EscapesWhatIsNotPrintable)
{
    struct Case {
        std::string bytes;
        const char* shown;
    };
    // The NUL case is built with an explicit length of 3, because a literal would end the string
    // at the first \0. The empty case checks that no bytes give an empty text. Tab shows as \x09
    // rather than \t: only CR, LF and the backslash get letter escapes.
    const Case cases[] = {
        {"get -ver\r", "get -ver\\r"},
        {"\rTX 1.73\r\n>", "\\rTX 1.73\\r\\n>"},
        {"a\\b", "a\\\\b"},
        {std::string("\0\x01\x1F", 3), "\\x00\\x01\\x1F"},
        {"\x7F\x80\xFF", "\\x7F\\x80\\xFF"},
        {"\t\"quoted\" ~", "\\x09\"quoted\" ~"},
        {"", ""},
    };
    // Streaming the expected text after the check names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(SerialTraceEscape(c.bytes), c.shown) << c.shown;
}

TEST(SerialTraceFormat, TimeStampsAreLocalTimeWithMilliseconds)
{
    // ScopedTz sets the time zone only for this scope. "UTC0" has no offset, so seconds map
    // straight to the time of day: 13*3600+4*60+5 = 47105 s prints as 13:04:05. The millisecond
    // argument 7 is padded to three digits.
    ScopedTz tz("UTC0");
    EXPECT_EQ(SerialTraceTimeStamp(0, 0), "00:00:00.000");
    EXPECT_EQ(SerialTraceTimeStamp(13 * 3600 + 4 * 60 + 5, 7), "13:04:05.007");
    EXPECT_EQ(SerialTraceTimeStamp(86399, 999), "23:59:59.999");
    // In a POSIX TZ string the sign is inverted, so "XST-2" is UTC plus two hours. 82800 s (23:00
    // UTC) becomes 01:00 of the next day, and only the time of day is printed.
    ScopedTz east("XST-2");  // two hours east of UTC
    EXPECT_EQ(SerialTraceTimeStamp(23 * 3600, 250), "01:00:00.250");
    // The current stamp always has the fixed HH:MM:SS.mmm width of 12 characters.
    EXPECT_EQ(SerialTraceTimeStampNow().size(), 12u);
}

TEST(SerialTraceFormat, LinesNameThePortAndTheDirection)
{
    struct Case {
        SerialTraceRecord record;
        const char* line;
    };
    // The records give the event, the port, the bytes, an annotation and the baud rate. The baud
    // only appears on Opened and Baud lines. A non-empty annotation follows the quoted bytes after
    // two blanks, in parentheses.
    const Case cases[] = {
        {{SerialTraceEvent::Opened, "ttyUSB0", {}, {}, 9600}, "ttyUSB0 opened at 9600 baud"},
        {{SerialTraceEvent::Closed, "ttyUSB0", {}, {}, 57600}, "ttyUSB0 closed"},
        {{SerialTraceEvent::Baud, "/tmp/sim", {}, {}, 57600}, "/tmp/sim baud 57600"},
        {{SerialTraceEvent::Written, "ttyUSB0", "get -ver\r", {}, 9600}, "ttyUSB0 -> \"get -ver\\r\""},
        {{SerialTraceEvent::Read, "ttyUSB0", "\r87\r\n>", {}, 9600}, "ttyUSB0 <- \"\\r87\\r\\n>\""},
        {{SerialTraceEvent::Written, "ttyUSB0", "g.0095\r", "frame g checksum 0095 good", 57600},
         "ttyUSB0 -> \"g.0095\\r\"  (frame g checksum 0095 good)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialTraceLine(c.record), c.line);
}

namespace {

// Members are built in declaration order: the virtual clock and the scripted provider are
// installed by their guards before channel_ exists. They are destroyed after it.
class ChannelTraceTest : public ::testing::Test {
protected:
    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    ScriptedProvider provider_;
    ScopedSerialPortProvider useProvider_{&provider_};
    TempLog log_;
    OrvaSerial channel_{log_.get()};
};

}  // namespace

TEST_F(ChannelTraceTest, EveryByteWrittenAndReadReachesTheSinkOnce)
{
    // A RecordingTraceSink is the current sink while it lives, so the lines below are everything
    // the channel traces from here on.
    RecordingTraceSink sink;
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    // The scripted side of the port just opened, through which the test feeds arrivals and errors.
    const auto line = provider_.Line("ttyUSB3");
    unsigned written = 0;
    ASSERT_EQ(channel_.OSWrite("get -ver\r", 9, &written), 9);
    // The answer comes in two pieces: one wait collects both, and handing
    // them over (OSRead) does not read the port again.
    line->Arrive("\rTX 1", 10);
    line->Arrive(".73\r\n>", 30);
    ASSERT_EQ(channel_.OSWait(1000, '>'), '>');
    char buffer[64];
    unsigned size = 0;
    // 11 is the 5 bytes of "\rTX 1" plus the 6 of ".73\r\n>" that the wait already collected. They
    // are traced once, as one line, and not again for OSRead.
    ASSERT_EQ(channel_.OSRead(buffer, sizeof buffer, &size), 11);
    // A read of the port itself, a silent wait, a baud change and the close.
    line->Arrive(std::string("+\0", 2), 10);
    // This read goes to the port itself, so it is traced; the NUL shows as \x00.
    ASSERT_EQ(channel_.OSRead(buffer, sizeof buffer, &size), 2);
    // A wait with nothing arriving returns 0 and adds no trace line.
    EXPECT_EQ(channel_.OSWait(200, '>'), 0);
    ASSERT_EQ(channel_.OSHostBaud(57600), 1);
    ASSERT_EQ(channel_.OSClose(), 1);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "ttyUSB3 opened at 9600 baud",
                              "ttyUSB3 -> \"get -ver\\r\"",
                              "ttyUSB3 <- \"\\rTX 1.73\\r\\n>\"",
                              "ttyUSB3 <- \"+\\x00\"",
                              "ttyUSB3 baud 57600",
                              "ttyUSB3 closed",
                          }));
    // The log counts bytes; it never holds them.
    EXPECT_TRUE(log_.Has("OSWrite wrote 9 bytes"));
    EXPECT_FALSE(log_.Has("get -ver"));
    EXPECT_FALSE(log_.Has("TX 1.73"));
}

TEST_F(ChannelTraceTest, AWaitThatTimesOutShowsWhatItRead)
{
    RecordingTraceSink sink;
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    const auto line = provider_.Line("ttyUSB3");
    line->Arrive("$", 10);
    // The awaited '#' never comes, so the wait returns 0, but the "$" it did read still reaches
    // the sink.
    EXPECT_EQ(channel_.OSWait(1000, '#'), 0);
    EXPECT_EQ(sink.lines.back(), "ttyUSB3 <- \"$\"");
    line->readError = EIO;
    // A read error makes the wait return -21. Nothing was read, so the sink still holds just the
    // open and the "$" lines.
    EXPECT_EQ(channel_.OSWait(1000, '#'), -21);
    EXPECT_EQ(sink.lines.size(), 2u);  // nothing read, nothing shown
}

TEST_F(ChannelTraceTest, TheSinkIsNoneByDefaultAndOnlyTheCurrentOneHears)
{
    // With no RecordingTraceSink alive, the channel traces nowhere.
    ASSERT_EQ(CurrentSerialTraceSink(), nullptr);
    RecordingTraceSink outer;
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    unsigned written = 0;
    {
        // The inner sink takes over while in scope and alone hears "a". When it is destroyed the
        // outer one is current again, so the outer sink never sees "a".
        RecordingTraceSink inner;
        EXPECT_EQ(channel_.OSWrite("a", 1, &written), 1);
        EXPECT_EQ(inner.lines, std::vector<std::string>{"ttyUSB3 -> \"a\""});
    }
    EXPECT_EQ(channel_.OSWrite("b", 1, &written), 1);
    EXPECT_EQ(outer.lines,
              (std::vector<std::string>{"ttyUSB3 opened at 9600 baud", "ttyUSB3 -> \"b\""}));
}
