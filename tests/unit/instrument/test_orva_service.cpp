// Orva_protocol's service commands: battery, firmware check, clock, data
// erase.
#include <cerrno>
#include <ctime>

#include "support/CountOf.h"

#include "support/ScopedTz.h"
#include "unit/instrument/InstrumentTestSupport.h"

namespace {

// Local midnight of 1 January 2000 in a zone three hours east of UTC
// without daylight saving.
constexpr const char* kZone = "XYZ-3";
// Stands in for std::time as a calendar source: it fills *out only when out is non-null and
// returns the same value, so callers may use either form.
std::time_t MidnightOf2000(std::time_t* out)
{
    // The zone offset of 3 * 3600 = 10800 seconds is taken off so that, read under kZone, the
    // instant falls on local midnight; in a POSIX TZ string such as "XYZ-3" the minus sign means
    // east of UTC.
    const std::time_t t = 946684800 - 3 * 3600;
    if (out) *out = t;
    return t;
}
// Fails the way std::time does, with (time_t)-1 and errno set; the test checks that this errno
// value reaches the log.
std::time_t NoClock(std::time_t*)
{
    errno = EOVERFLOW;
    return static_cast<std::time_t>(-1);
}

}  // namespace

// The battery level set in the simulator's config comes back through OPCheckBattery, is asked for
// with exactly one "get -batt\r", and is logged; a null out pointer gives kResultMissingArgument.
TEST_F(InstrumentTest, BatteryOfTheReader)
{
    sim_.Config().batteryPercent = 57;
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    int percent = 0;
    EXPECT_EQ(op_->OPCheckBattery(&percent), 1);
    EXPECT_EQ(percent, 57);
    EXPECT_EQ(SimSent("get -batt\r"), 1);
    EXPECT_TRUE(Logged("OPCheckBattery: 57% battery ("));
    EXPECT_EQ(op_->OPCheckBattery(nullptr), kResultMissingArgument);
}

// One scripted reply to "get -batt\r", with the result, the percent and the log line expected from
// OPCheckBattery.
struct BatteryCase {
    const char* name;
    const char* answer;  // raw; empty: none
    // OPCheckBattery's return value for this answer.
    int result;
    int percent;  // 99: left as it was
    const char* logLine;
};

class Battery : public InstrumentTest, public ::testing::WithParamInterface<BatteryCase> {};

// percent starts at 99 so the test can tell "untouched" from "written": NoNumber keeps 99, but
// TimedOut expects -1, so a lost answer overwrites the value while an unparsable one leaves it.
TEST_P(Battery, ReadsTheLeadingNumber)
{
    const BatteryCase& c = GetParam();
    InstrumentInfo info{};
    // AnswerTable maps each exact command to its raw reply; an empty reply is silence, which is
    // how TimedOut gets no answer.
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"get -batt\r", c.answer}})), 1);
    int percent = 99;
    EXPECT_EQ(op_->OPCheckBattery(&percent), c.result);
    EXPECT_EQ(percent, c.percent);
    // An empty logLine skips the log check; the TimedOut case uses it.
    if (*c.logLine) {
        EXPECT_TRUE(Logged(c.logLine)) << LogText();
    }
}

// A raw reply such as "\r57\r\n>" is a carriage return, the value line and the prompt;
// "\rfull\r\n>" has the same form without a leading number. Each case's name becomes the test-name
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Answers, Battery,
    ::testing::Values(BatteryCase{"Number", "\r57\r\n>", 1, 57, "OPCheckBattery: 57% battery ("},
                      BatteryCase{"NoNumber", "\rfull\r\n>", kOPBadAnswer, 99,
                                  "OPCheckBattery failed to parse battery power ("},
                      BatteryCase{"TimedOut", "", kResultNoAnswer, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// OPCheckFirmware's argument picks the command: 1 sends "post -init\r" and 0 sends "post\r", as
// the scripted tests below show. The simulator's postInit gives the plain form here.
TEST_F(InstrumentTest, FirmwareCheckOfTheReaderSendsPost)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_EQ(op_->OPCheckFirmware(info.postInit), 1);
    EXPECT_EQ(SimSent("post\r"), 1);
    EXPECT_EQ(SimSent("post -init\r"), 0);
    EXPECT_TRUE(Logged("OPCheckFirmware: Device reports good firmware code!"));
}

TEST_F(InstrumentTest, FirmwareReportedCorruptEndsAtOnce)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"post -init\r", Answer("Code Corrupt!")}})), 1);
    // The elapsed time, under 1000 ms, shows that a decided answer returns at once, without the
    // pause an undetermined attempt gets.
    const std::uint32_t start = MsTick();
    EXPECT_EQ(op_->OPCheckFirmware(1), kOPFirmwareCorrupt);
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"post -init\r"});
    EXPECT_LT(MsTick() - start, 1000u) << "no pause after a decided check";
    EXPECT_TRUE(Logged("OPCheckFirmware: Device reports corrupt firmware code!"));
}

TEST_F(InstrumentTest, FirmwareUndeterminedThreeTimesPausesAfterEachAttempt)
{
    InstrumentInfo info{};
    // "Checking" says neither good nor corrupt, so each of the three attempts is undetermined.
    // Each one, the last included, is followed by a pause of at least 1000 ms and logs one line.
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"post\r", Answer("Checking")}})), 1);
    EXPECT_EQ(op_->OPCheckFirmware(0), kOPBadAnswer);
    ASSERT_EQ(scripted_.writes.size(), 3u);
    EXPECT_GE(scripted_.writes[1].at - scripted_.writes[0].at, 1000u);
    EXPECT_GE(scripted_.writes[2].at - scripted_.writes[1].at, 1000u);
    EXPECT_GE(MsTick() - scripted_.writes[2].at, 1000u);
    EXPECT_EQ(CountOf(LogText(), "OPCheckFirmware can't determine firmware code status\r\n"), 3u);
}

TEST_F(InstrumentTest, FirmwareCheckRetriesASilentInstrument)
{
    InstrumentInfo info{};
    // With an empty table nothing ever answers, so three attempts of three tries give nine writes.
    // The error line is logged once per attempt, not once per try.
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({})), 1);
    EXPECT_EQ(op_->OPCheckFirmware(0), kResultNoAnswer);
    EXPECT_EQ(scripted_.CountWritten("post\r"), 9);  // three attempts of three tries
    EXPECT_EQ(CountOf(LogText(), "OPCheckFirmware can't determine firmware code status (error -21)"), 3u);
}

TEST_F(InstrumentTest, SetTimeOnKind15AtLocalMidnight2000SendsZero)
{
    // ScopedTz puts kZone in force for this test only. With the calendar source at local midnight
    // of 2000 in that zone, the seconds value sent is 0.
    ScopedTz zone(kZone);
    op_->SetCalendarSource(&MidnightOf2000);
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"set -sec 0\r", Answer("OK")}})), 1);
    // The connection must report setsClock for this kind before OPSetTime is tried.
    ASSERT_EQ(info.setsClock, 1);
    EXPECT_EQ(op_->OPSetTime(), 1);
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"set -sec 0\r"});
    EXPECT_TRUE(Logged("OPSetTime set the time to: 0"));
}

TEST_F(InstrumentTest, SetTimeUnconfirmedOrWithoutClock)
{
    ScopedTz zone(kZone);
    op_->SetCalendarSource(&MidnightOf2000);
    InstrumentInfo info{};
    // "done" does not count as confirmation of the set, so OPSetTime gives kOPBadAnswer and logs
    // error -30.
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"set -sec 0\r", Answer("done")}})), 1);
    EXPECT_EQ(op_->OPSetTime(), kOPBadAnswer);
    EXPECT_TRUE(Logged("OPSetTime got error -30 ("));

    // With a failing clock OPSetTime ends before writing anything. The earlier writes are cleared
    // so that the empty check covers only this call.
    op_->SetCalendarSource(&NoClock);
    scripted_.writes.clear();
    EXPECT_EQ(op_->OPSetTime(), kOPBadAnswer);
    EXPECT_TRUE(scripted_.writes.empty());
    EXPECT_TRUE(Logged("OPSetTime failed to get system time with error " + std::to_string(EOVERFLOW)));
}

TEST_F(InstrumentTest, SetTimeOfTheReaderGoesThroughTheDeviceLayer)
{
    ScopedTz zone(kZone);
    op_->SetCalendarSource(&MidnightOf2000);
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_EQ(op_->OPSetTime(), 1);
    // The reader's clock takes seconds too, sent by DeviceTime.
    EXPECT_EQ(SimSent("set -sec 0\r"), 1);
    EXPECT_TRUE(Logged("OPSetTime set the time to: 0"));
}

// Before any connection no kind is known, so both operations report kOPNotSupported and provider_
// never creates a device.
TEST_F(InstrumentTest, KindDependentOperationsBeforeAnyConnection)
{
    EXPECT_EQ(op_->OPSetTime(), kOPNotSupported);
    EXPECT_EQ(op_->OPEraseData(), kOPNotSupported);
    EXPECT_EQ(provider_.creates, 0);
}

TEST_F(InstrumentTest, EraseOfTheReader)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_EQ(op_->OPEraseData(), 1);
    // The erase is confirmed to the reader by sending "yes\r".
    EXPECT_EQ(SimSent("yes\r"), 1);
    EXPECT_TRUE(Logged("OPEraseData erased device data ("));
}

TEST_F(InstrumentTest, EraseWithABrokenDataFlash)
{
    // The simulator's data-flash fault must come back as kOPBrokenDataFlash, not as a generic
    // failure.
    sim_.Config().faults.dataFlashFail = true;
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_EQ(op_->OPEraseData(), kOPBrokenDataFlash);
    EXPECT_TRUE(Logged("OPEraseData failed due to a broken DataFlash ("));
}

TEST_F(InstrumentTest, EraseUnconfirmed)
{
    InstrumentInfo info{};
    // "erasing" is not a confirmation, so the erase reports kOPBadAnswer with error -30.
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"yes\r", Answer("erasing")}})), 1);
    EXPECT_EQ(op_->OPEraseData(), kOPBadAnswer);
    EXPECT_TRUE(Logged("OPEraseData failed with error -30 ("));
}

TEST_F(InstrumentTest, EraseOnAKindWithoutEraseSendsNothing)
{
    InstrumentInfo info{};
    // The table would confirm "yes\r", but for the HQB kind OPEraseData refuses before sending
    // anything.
    ASSERT_EQ(ConnectScripted("HQB 3.60", &info, AnswerTable({{"yes\r", Answer("OK")}})), 1);
    ASSERT_EQ(info.kind, HQB);
    EXPECT_EQ(op_->OPEraseData(), kOPNotSupported);
    EXPECT_TRUE(scripted_.writes.empty());
}
