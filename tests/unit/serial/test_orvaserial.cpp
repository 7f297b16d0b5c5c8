// The serial channel under a virtual clock, over scripted ports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "serial/OrvaSerial.h"
#include "unit/serial/ScriptedSerialPort.h"

namespace {

class ChannelTest : public ::testing::Test {
protected:
    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    ScriptedProvider provider_;
    ScopedSerialPortProvider useProvider_{&provider_};
    TempLog log_;
    OrvaSerial channel_{log_.get()};

    std::shared_ptr<ScriptedLine> Line(const std::string& name = "ttyUSB3") { return provider_.Line(name); }
    std::string Read(unsigned capacity, int* result = nullptr)
    {
        std::vector<char> buffer(capacity + 1, '\0');
        unsigned size = 12345;
        const int r = channel_.OSRead(buffer.data(), capacity, &size);
        if (result) *result = r;
        EXPECT_EQ(r < 0 ? 0u : static_cast<unsigned>(r), size);
        return std::string(buffer.data(), size);
    }
};

// A channel that supplies its own gReadBuffer, with guard bytes behind it.
class SuppliedBufferChannel : public OrvaSerial {
public:
    explicit SuppliedBufferChannel(OrvaLog* log) : OrvaSerial(log)
    {
        std::memset(storage, 'G', sizeof storage);
        SetReadBuffer(storage);
    }
    const char* Collected() const { return ReadBuffer(); }
    char storage[kReadBufferSize + 16];
};

}  // namespace

TEST_F(ChannelTest, OpensAtDefaultBaudWithDtrOnAndLogsTheRate)
{
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 0), 1);
    EXPECT_EQ(Line()->openedPath, "/dev/ttyUSB3");
    EXPECT_EQ(Line()->baud, 9600);
    EXPECT_TRUE(Line()->dtr);
    EXPECT_EQ(channel_.Baud(), 9600);
    EXPECT_STREQ(channel_.PortName(), "ttyUSB3");
    EXPECT_TRUE(log_.Has("ttyUSB3: OSOpen successfully opened and configured comm port at 9600 baud\r\n"));
}

// A name of kPortNameMax characters (a stable name under /dev/serial/by-id)
// opens whole; one character more is refused rather than cut, which would
// open another port.
TEST_F(ChannelTest, NamesWithASlashArePathsAndLongNamesAreRefused)
{
    EXPECT_EQ(channel_.OSOpen("/tmp/orvasim-port", 57600), 1);
    EXPECT_EQ(provider_.Line("/tmp/orvasim-port")->openedPath, "/tmp/orvasim-port");
    EXPECT_EQ(channel_.Baud(), 57600);

    const std::string longest = "/dev/serial/by-id/" + std::string(kPortNameMax - 18, 'p');
    ASSERT_EQ(longest.size(), kPortNameMax);
    OrvaSerial other(nullptr);
    EXPECT_EQ(other.OSOpen(longest.c_str(), 9600), 1);
    EXPECT_EQ(other.PortName(), longest);
    EXPECT_EQ(provider_.Line(longest)->openedPath, longest);

    const std::string tooLong = longest + "0";
    EXPECT_EQ(channel_.OSOpen(tooLong.c_str(), 9600), -11);
    EXPECT_FALSE(channel_.IsOpen());
    EXPECT_EQ(provider_.Line(tooLong)->opens, 0);
    EXPECT_STREQ(channel_.PortName(), "/tmp/orvasim-port");
    EXPECT_TRUE(log_.Has("OrvaSerial: OSOpen was given a port name longer than " + std::to_string(kPortNameMax) +
                         " characters"));
}

TEST_F(ChannelTest, OpenFailuresGiveTheNegatedErrorAndTheOperatorHints)
{
    struct Case {
        int systemResult;
        int expected;
        bool dialoutHint;
    };
    const Case cases[] = {
        {-ENOENT, -2, false},       // no such port
        {-ENXIO, -2, false},        // a node without a device
        {-EBUSY, -5, false},        // TIOCEXCL of another holder
        {-EWOULDBLOCK, -5, false},  // the lock of another holder
        {-EACCES, -13, true},       // not in the port's group
        {-ENOTTY, -25, false},      // not a serial device at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemResult);
        TempLog log;
        OrvaSerial channel(log.get());
        Line("ttyS4")->openResult = c.systemResult;
        EXPECT_EQ(channel.OSOpen("ttyS4", 9600), c.expected);
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_TRUE(log.Has("ttyS4: OSOpen failed to open comm port (error " + std::to_string(-c.expected) + ")"));
        EXPECT_EQ(log.Has("dialout"), c.dialoutHint);
        if (c.dialoutHint) {
            EXPECT_TRUE(log.Has("/dev/ttyS4"));
        }
    }
}

TEST_F(ChannelTest, AFailedOpenIsClearedByTheNextOpenAfterAPause)
{
    Line()->openResult = -ENOENT;
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), -2);
    Line()->openResult = 0;
    const std::uint32_t before = clock_.NowMs();
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    EXPECT_EQ(clock_.NowMs() - before, 100u);
    EXPECT_TRUE(log_.Has("OrvaSerial: OSOpen found port \"-1\" already open"));
}

// The latest open's result stays known after the port is closed again (the
// loader host closes it at once), until the next open; what a protocol does
// on the open port does not change it.
TEST_F(ChannelTest, TheLatestOpenResultIsKeptUntilTheNextOpen)
{
    EXPECT_EQ(channel_.LastOpenResult(), 0);
    Line()->openResult = -EISDIR;
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), -EISDIR);
    EXPECT_EQ(channel_.LastOpenResult(), -EISDIR);
    channel_.OSClose();
    EXPECT_EQ(channel_.LastOpenResult(), -EISDIR);
    EXPECT_EQ(channel_.OSOpen("", 9600), -10);
    EXPECT_EQ(channel_.LastOpenResult(), -10);

    Line()->openResult = 0;
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    EXPECT_EQ(channel_.LastOpenResult(), 1);
    EXPECT_EQ(channel_.OSWait(100, '>'), 0);
    channel_.OSClose();
    EXPECT_EQ(channel_.LastOpenResult(), 1);

    Line()->configureResult = -EIO;
    Line()->configureFailStep = SerialPort::ConfigureStep::ApplySettings;
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), -EIO);
    EXPECT_EQ(channel_.LastOpenResult(), -EIO);
}

TEST_F(ChannelTest, ASecondOpenOnTheSameObjectClosesTheFirstWaitsAndOpensAgain)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    const std::uint32_t before = clock_.NowMs();
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    EXPECT_EQ(clock_.NowMs() - before, 100u);
    EXPECT_EQ(Line()->opens, 2);
    EXPECT_EQ(Line()->closes, 1);
    EXPECT_TRUE(log_.Has("OrvaSerial: OSOpen found port \"7\" already open"));
    EXPECT_TRUE(log_.Has("ttyUSB3: OSClose closed comm port"));
}

TEST_F(ChannelTest, ALineSettingsFailureLeavesThePortOpenForTheNextClose)
{
    Line()->configureResult = -EIO;
    Line()->configureFailStep = SerialPort::ConfigureStep::ReadSettings;
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 9600), -EIO);
    EXPECT_TRUE(log_.Has("OSOpen failed to retreive DCB on comm port (error 5)"));
    EXPECT_TRUE(channel_.IsOpen());
    EXPECT_EQ(channel_.OSClose(), 1);
    EXPECT_EQ(Line()->closes, 1);

    Line()->configureResult = -EINVAL;
    Line()->configureFailStep = SerialPort::ConfigureStep::ApplySettings;
    EXPECT_EQ(channel_.OSOpen("ttyUSB3", 12345), -EINVAL);
    EXPECT_TRUE(log_.Has("OSOpen failed to apply DCB on comm port (error 22)"));
}

TEST_F(ChannelTest, CloseReportsWhatItDidAndDropsDtr)
{
    EXPECT_EQ(channel_.OSClose(), 0);
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    EXPECT_EQ(channel_.OSClose(), 1);
    EXPECT_FALSE(Line()->dtr);
    EXPECT_EQ(channel_.OSClose(), 0);
    // The owned buffer went with the port.
    int result = 0;
    Read(20, &result);
    EXPECT_EQ(result, -60);

    Line()->closeResult = -EIO;
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    EXPECT_EQ(channel_.OSClose(), -EIO);
    EXPECT_TRUE(log_.Has("OSClose failed to close comm port (error 5)"));
    EXPECT_FALSE(channel_.IsOpen());
}

TEST_F(ChannelTest, OperationsOnAClosedPortFail)
{
    int result = 0;
    Read(20, &result);
    EXPECT_EQ(result, -60);  // never opened: no buffer yet
    unsigned written = 99;
    EXPECT_EQ(channel_.OSWrite("x", 1, &written), -21);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(channel_.OSWait(100, '>'), -21);
    EXPECT_TRUE(log_.Has("OrvaSerial: OSWrite tried to write to a closed port"));
    EXPECT_TRUE(log_.Has("OrvaSerial: OSWait tried to operate on a closed port"));

    SuppliedBufferChannel supplied(log_.get());
    std::vector<char> buffer(20);
    unsigned size = 0;
    EXPECT_EQ(supplied.OSRead(buffer.data(), 20, &size), -21);
    EXPECT_TRUE(log_.Has("OrvaSerial: OSRead tried to read from a closed port"));
}

TEST_F(ChannelTest, WriteReturnsTheCountTheSystemTook)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    unsigned written = 0;
    EXPECT_EQ(channel_.OSWrite("get -ver\r", 9, &written), 9);
    EXPECT_EQ(written, 9u);
    EXPECT_EQ(Line()->written, "get -ver\r");
    EXPECT_TRUE(log_.Has("ttyUSB3: OSWrite wrote 9 bytes"));

    Line()->writeLimit = 4;  // the write time-out expired part-way
    EXPECT_EQ(channel_.OSWrite("get -ver\r", 9, &written), 4);
    EXPECT_EQ(written, 4u);

    Line()->writeError = EIO;
    EXPECT_EQ(channel_.OSWrite("x", 1, &written), -21);
    EXPECT_TRUE(log_.Has("OSWrite WriteFile failed (error 5)"));
}

TEST_F(ChannelTest, AnAnswerInTwoPiecesIsFoundAndHandedOverWithoutReadingAgain)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    Line()->Arrive("\rO");
    Line()->Arrive("K>", 150);
    EXPECT_EQ(channel_.OSWait(1000, '>'), '>');
    EXPECT_TRUE(log_.Has("OSWait found '>' in 100 ms"));  // measured at the one empty read
    Line()->Arrive("more");
    const int readsBefore = Line()->reads;
    int result = 0;
    EXPECT_EQ(Read(20, &result), "\rOK>");
    EXPECT_EQ(result, 4);
    EXPECT_EQ(Line()->reads, readsBefore);
    EXPECT_TRUE(log_.Has("OSRead read 4 bytes from gReadBuffer"));
    // What came after is read from the port by the next OSRead.
    EXPECT_EQ(Read(20), "more");
    EXPECT_TRUE(log_.Has("OSRead read 4 btyes"));
}

// A long wait hands the window its messages between reads, and finds an
// answer when it comes: no pause sleeps past it.
TEST_F(ChannelTest, ALongWaitKeepsTheWindowAliveAndFindsALateAnswerWhenItComes)
{
    class CountingPump : public MessagePump {
    public:
        void WaitForMessages(unsigned ms) override { CurrentClock().SleepMs(ms); }
        void DispatchMessages() override { ++dispatched; }
        int dispatched = 0;
    } pump;
    ScopedPump usePump(&pump);
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    Line()->Arrive("\rOK\r\n>", 750);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(channel_.OSWait(1000, '>'), '>');
    EXPECT_EQ(clock_.NowMs() - start, 750u);
    // Empty reads end at 100 ... 700 ms: from the sixth on, the messages.
    EXPECT_EQ(pump.dispatched, 2);

    // A short wait leaves the window alone.
    Line()->Arrive("x>", 350);
    EXPECT_EQ(channel_.OSWait(400, '>'), '>');
    EXPECT_EQ(pump.dispatched, 2);
}

TEST_F(ChannelTest, ATimeOutKeepsWhatArrivedAndTheNextReadAddsToIt)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    Line()->Arrive("ab");
    Line()->Arrive("cd", 3000);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(channel_.OSWait(1000, '>'), 0);
    // Empty reads of 100 ms each, until one ends past the limit.
    EXPECT_EQ(clock_.NowMs() - start, 1100u);
    EXPECT_TRUE(log_.Has("OSWait read 2 bytes, but never found '>' in 1100 ms"));
    clock_.Advance(2000);
    const int readsBefore = Line()->reads;
    EXPECT_EQ(Read(20), "abcd");
    EXPECT_EQ(Line()->reads, readsBefore + 1);
}

TEST_F(ChannelTest, ShortWaitsNeverPause)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(channel_.OSWait(400, '>'), 0);
    EXPECT_EQ(clock_.NowMs() - start, 500u);
}

TEST_F(ChannelTest, AReadIntoASmallBufferKeepsTheFirstBytesAndLosesTheRest)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    const std::string answer = "0123456789abcdefghijklmnopqrs>";
    ASSERT_EQ(answer.size(), 30u);
    Line()->Arrive(answer);
    ASSERT_EQ(channel_.OSWait(1000, '>'), '>');
    EXPECT_EQ(Read(20), answer.substr(0, 20));
    int result = -1;
    EXPECT_EQ(Read(20, &result), "");  // the other 10 are gone
    EXPECT_EQ(result, 0);

    // Cut short after a time-out, the read does not go to the port either.
    Line()->Arrive(answer.substr(0, 29));
    Line()->Arrive("tail", 5000);
    ASSERT_EQ(channel_.OSWait(300, '>'), 0);
    clock_.Advance(5000);
    const int readsBefore = Line()->reads;
    EXPECT_EQ(Read(20), answer.substr(0, 20));
    EXPECT_EQ(Line()->reads, readsBefore);
    EXPECT_EQ(Read(20), "tail");
}

TEST_F(ChannelTest, WaitNeverCollectsPastItsBuffer)
{
    TempLog log;
    SuppliedBufferChannel channel(log.get());
    ASSERT_EQ(channel.OSOpen("ttyUSB3", 9600), 1);
    const std::string flood(3000, 'x');
    Line()->Arrive(flood);
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(channel.OSWait(5000, '>'), 0);
    EXPECT_EQ(clock_.NowMs(), start);  // gave up at once, no time-out wait
    EXPECT_EQ(std::strlen(channel.Collected()), OrvaSerial::kReadBufferSize - 1);
    for (unsigned i = OrvaSerial::kReadBufferSize; i < sizeof channel.storage; ++i)
        ASSERT_EQ(channel.storage[i], 'G') << i;
    EXPECT_TRUE(log.Has("OSWait filled its buffer with 2047 bytes, but never found '>'"));
    // The collected text is handed over and the port read for the rest.
    std::vector<char> buffer(4096);
    unsigned size = 0;
    EXPECT_EQ(channel.OSRead(buffer.data(), 4096, &size), 3000);
    EXPECT_EQ(std::string(buffer.data(), size), flood);
}

TEST_F(ChannelTest, ANulByteDoesNotHideTheRestOfAnAnswer)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    Line()->Arrive(std::string("\0+12>", 5));
    EXPECT_EQ(channel_.OSWait(1000, '>'), '>');
    EXPECT_EQ(Read(20), std::string("\0+12>", 5));
}

TEST_F(ChannelTest, PurgeDiscardsTheQueueAndTheCollectedText)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    Line()->Arrive("stale");
    EXPECT_EQ(channel_.OSWait(200, '>'), 0);
    Line()->Arrive("queued");
    EXPECT_EQ(channel_.OSPurge(), 0);
    EXPECT_EQ(Line()->purges, 1);
    int result = -1;
    EXPECT_EQ(Read(20, &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(ChannelTest, ReadFailuresAreReported)
{
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 9600), 1);
    Line()->readError = EIO;
    EXPECT_EQ(channel_.OSWait(1000, '>'), -21);
    EXPECT_TRUE(log_.Has("OSWait ReadFile failed (error 5)"));
    int result = 0;
    Read(20, &result);
    EXPECT_EQ(result, -21);
    EXPECT_TRUE(log_.Has("OSRead ReadFile failed (error 5)"));
}

TEST_F(ChannelTest, HostBaudChangesOnlyAnOpenPortAndOnlyWhenDifferent)
{
    EXPECT_EQ(channel_.OSHostBaud(9600), -6);  // never opened
    ASSERT_EQ(channel_.OSOpen("ttyUSB3", 0), 1);
    EXPECT_EQ(channel_.OSHostBaud(9600), 0);
    EXPECT_EQ(channel_.OSHostBaud(57600), 1);
    EXPECT_EQ(Line()->baud, 57600);
    EXPECT_EQ(channel_.Baud(), 57600);
    EXPECT_EQ(channel_.OSHostBaud(-1), -EINVAL);
    EXPECT_TRUE(log_.Has("OSHostBaud failed to apply new baud rate \"-1\" (error 22)"));
    EXPECT_EQ(channel_.Baud(), 57600);
    channel_.OSClose();
    EXPECT_EQ(channel_.OSHostBaud(9600), -EBADF);  // opened once, closed now
}

// Low latency on USB serial adapters: asked for through the driver's serial
// flags when the port opens, the flags the port had put back when it closes,
// and a driver without the flags (a pseudo-terminal) changes nothing.
namespace {

constexpr int kLowLatencyFlag = 1 << 13;  // ASYNC_LOW_LATENCY
constexpr int kSomeDriverFlags = 0x10000040;

struct LowLatencyCase {
    const char* name;
    int getResult;
    int setResult;
    int flagsBefore;
    std::vector<int> writesWhileOpen;  // SetSerialFlags calls made by OSOpen
    std::vector<int> writesInAll;      // ... and by OSClose as well
    const char* openLog;               // a piece of the log line of OSOpen; null: none
    const char* closeLog;
};

class LowLatencyTest : public ::testing::TestWithParam<LowLatencyCase> {
protected:
    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    ScriptedProvider provider_;
    ScopedSerialPortProvider useProvider_{&provider_};
    // The level of the build's own log: the lines must be there.
    TempLogFile log_{"orva-lowlatency-test-", 30};
};

}  // namespace

TEST_P(LowLatencyTest, SetOnOpenRestoredOnCloseCarriesOnWithoutIt)
{
    const LowLatencyCase& c = GetParam();
    auto line = provider_.Line("ttyUSB0");
    line->getSerialFlagsResult = c.getResult;
    line->setSerialFlagsResult = c.setResult;
    line->serialFlags = c.flagsBefore;
    OrvaSerial channel(log_.get());

    ASSERT_EQ(channel.OSOpen("ttyUSB0", 57600), 1);
    EXPECT_EQ(line->serialFlagWrites, c.writesWhileOpen);
    // The channel works whatever the driver said.
    unsigned written = 0;
    EXPECT_EQ(channel.OSWrite("P", 1, &written), 1);
    line->Arrive("#");
    EXPECT_EQ(channel.OSWait(100, '#'), '#');

    EXPECT_EQ(channel.OSClose(), 1);
    EXPECT_EQ(line->serialFlagWrites, c.writesInAll);
    // Put back before the port was given up, as it was found.
    if (c.getResult == 0) {
        EXPECT_EQ(line->serialFlagsAtClose, c.flagsBefore);
    }

    const std::string text = log_.Text();
    if (c.openLog) {
        EXPECT_NE(text.find(std::string("OrvaSerial: ") + c.openLog), std::string::npos) << text;
    }
    if (c.closeLog) {
        EXPECT_NE(text.find(std::string("OrvaSerial: ") + c.closeLog), std::string::npos) << text;
    }
    if (!c.openLog && !c.closeLog) {
        EXPECT_EQ(text.find("latency"), std::string::npos) << text;
        EXPECT_EQ(text.find("serial flags"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyTest,
    ::testing::Values(
        LowLatencyCase{"UsbAdapter", 0, 0, kSomeDriverFlags,
                       {kSomeDriverFlags | kLowLatencyFlag},
                       {kSomeDriverFlags | kLowLatencyFlag, kSomeDriverFlags},
                       "OSOpen set low latency on ttyUSB0 (serial flags 0x10002040, were 0x10000040)",
                       "OSClose restored the serial flags of ttyUSB0 (0x10000040)"},
        LowLatencyCase{"AlreadyLowLatency", 0, 0, kSomeDriverFlags | kLowLatencyFlag, {}, {},
                       "OSOpen found low latency already on for ttyUSB0", nullptr},
        LowLatencyCase{"PseudoTerminal", -ENOTTY, 0, 0, {}, {}, nullptr, nullptr},
        LowLatencyCase{"DriverWithoutTheSetting", -EINVAL, 0, 0, {}, {}, nullptr, nullptr},
        LowLatencyCase{"FlagsReadButNotTaken", 0, -EINVAL, kSomeDriverFlags,
                       {kSomeDriverFlags | kLowLatencyFlag},
                       {kSomeDriverFlags | kLowLatencyFlag},
                       nullptr, nullptr},
        LowLatencyCase{"RefusedOtherwise", 0, -EPERM, kSomeDriverFlags,
                       {kSomeDriverFlags | kLowLatencyFlag},
                       {kSomeDriverFlags | kLowLatencyFlag},
                       "OSOpen could not set low latency on ttyUSB0 (error 1)", nullptr}),
    [](const ::testing::TestParamInfo<LowLatencyCase>& info) { return std::string(info.param.name); });

// A channel destroyed with its port open, or opened again on the same
// object, still puts the flags back before it lets the port go.
TEST_F(ChannelTest, LowLatencyIsUndoneByAReopenAndByTheDestructor)
{
    auto line = Line("ttyUSB1");
    line->getSerialFlagsResult = 0;
    line->serialFlags = 0x40;
    {
        OrvaSerial channel(log_.get());
        ASSERT_EQ(channel.OSOpen("ttyUSB1", 9600), 1);
        ASSERT_EQ(channel.OSOpen("ttyUSB1", 57600), 1);
        EXPECT_EQ(line->serialFlagWrites, (std::vector<int>{0x2040, 0x40, 0x2040}));
        EXPECT_EQ(line->serialFlags, 0x2040);
    }
    EXPECT_EQ(line->serialFlagWrites, (std::vector<int>{0x2040, 0x40, 0x2040, 0x40}));
    EXPECT_EQ(line->serialFlags, 0x40);
    EXPECT_EQ(line->serialFlagsAtClose, 0x40);
}
