// Orva_protocol: connecting and identifying, the access-code login,
// disconnecting, and the two value readers.
#include <cstring>
#include <string>

#include "device/QUORIN_Protocol.h"
#include "sensorbus/OrvaSDI12.h"
#include "serial/SerialPort.h"
#include "unit/instrument/InstrumentTestSupport.h"

TEST_F(InstrumentTest, ConnectsToTheReaderAndKeepsWhatItFound)
{
    InstrumentInfo info{};
    // ConnectSim returns 1 when the connection succeeds, so a failed connect stops the test here
    // instead of checking fields that were never filled.
    ASSERT_EQ(ConnectSim(&info), 1);
    EXPECT_EQ(info.kind, TALLIX);
    // The expectations give the version number as the digits of the version text with the point
    // dropped: "TX 1.73" gives 173, and the refused cases below give "KELOX 1.02" as 102 and "XYZ
    // 1.00" as 100.
    EXPECT_EQ(info.version, 173u);
    EXPECT_STREQ(info.versionText, "TX 1.73");
    EXPECT_STREQ(info.name, "Tallix");
    EXPECT_EQ(op_->Kind(), TALLIX);
    // The object's own Info() must match, byte for byte, the record handed back to the caller.
    EXPECT_EQ(std::memcmp(&op_->Info(), &info, sizeof info), 0);
    // The logger record keeps the identification.
    EXPECT_TRUE(op_->Logger().newFirmware);
    EXPECT_EQ(op_->Logger().loggerKind, kLoggerTallix);
    EXPECT_EQ(op_->Logger().version, 173);
    EXPECT_STREQ(op_->Logger().versionText, "TX 1.73");
    EXPECT_TRUE(op_->Device().IsConnected());
    // Identification uses a single "get -ver" query, sent only once.
    EXPECT_EQ(SimSent("get -ver\r"), 1);
    EXPECT_TRUE(Logged("OPConnect successfully connected to device"));
}

TEST_F(InstrumentTest, MissingPortNameOrInfoTouchesNoPort)
{
    InstrumentInfo info{};
    // An empty name, a null name and a null info record are all refused with the same code.
    EXPECT_EQ(op_->OPConnect("", 2, 3, &info), kResultMissingArgument);
    EXPECT_EQ(op_->OPConnect(nullptr, 2, 3, &info), kResultMissingArgument);
    EXPECT_EQ(op_->OPConnect(kSimPort, 2, 3, nullptr), kResultMissingArgument);
    // A name longer than the connect record holds would name another port.
    EXPECT_EQ(op_->OPConnect(std::string(kPortNameMax + 1, 'p').c_str(), 2, 3, &info), kResultBadArgument);
    // No port object was created, which shows every argument is checked before a port is opened.
    EXPECT_EQ(provider_.creates, 0);
    EXPECT_FALSE(op_->Device().IsOpen());
}

// kind and versionText configure the simulator, the expect fields are what the returned info must
// hold, and logLine is the reason the refusal logs.
struct RefusedCase {
    const char* name;
    int kind;
    const char* versionText;
    int expectKind;
    const char* expectName;
    unsigned expectVersion;
    const char* logLine;
};

class RefusedInstrument : public InstrumentTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInstrument, Gives120WithWhatWasIdentifiedAndKeepsNothing)
{
    const RefusedCase& c = GetParam();
    // A connection to the reader first: a refused one must leave it kept.
    InstrumentInfo first{};
    ASSERT_EQ(ConnectSim(&first), 1);
    // Disconnect without logout, so the object still holds the first connection's identification
    // when the refused connect runs.
    op_->OPDisconnect(false);

    sim_.Config().kind = c.kind;
    sim_.Config().versionText = c.versionText;
    InstrumentInfo info{};
    // The refused connect still fills the caller's info with what it identified, but reports
    // updatable as 0.
    EXPECT_EQ(ConnectSim(&info), kOPUnsupportedDevice);
    EXPECT_EQ(info.kind, c.expectKind);
    EXPECT_STREQ(info.name, c.expectName);
    EXPECT_EQ(info.version, c.expectVersion);
    EXPECT_STREQ(info.versionText, c.versionText);
    EXPECT_EQ(info.updatable, 0);
    // The object's own kind and Info stay those of the first, accepted connection.
    EXPECT_EQ(op_->Kind(), TALLIX);
    EXPECT_EQ(std::memcmp(&op_->Info(), &first, sizeof first), 0);
    EXPECT_TRUE(Logged(c.logLine)) << LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, RefusedInstrument,
    ::testing::Values(
        RefusedCase{"UnknownCodeWord", 14, "XYZ 1.00", UNKNOWN, "UNKNOWN", 100,
                    "OPConnect this device must not be supported"},
        RefusedCase{"KeloxTooOld", 3, "KELOX 1.02", KELOX, "Kelox", 102,
                    "OPConnect this firmware version is not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// start selects the state the simulated instrument boots into, and result is the code OPConnect
// must return for it.
struct LoaderCase {
    const char* name;
    SimStart start;
    int result;
};

class InstrumentInLoader : public InstrumentTest, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(InstrumentInLoader, ReportsTheListeningLoader)
{
    sim_.Config().start = GetParam().start;
    // The start state is set before a separate SimInstrument is built from the config, and that
    // instrument is attached at kSimPort so the connect reaches it.
    SimInstrument inLoader(sim_.Config());
    simProvider_.Attach(kSimPort, &inLoader);
    InstrumentInfo info{};
    EXPECT_EQ(ConnectSim(&info), GetParam().result);
    // The log line carries the returned code in parentheses, for example "(" followed by the value
    // of kResultLoaderWaiting and ")".
    EXPECT_TRUE(Logged("OPConnect found the OrvaBSL listening (" + std::to_string(GetParam().result) + ")"))
        << LogText();
    // Finding the loader identifies no instrument, so Kind stays UNKNOWN.
    EXPECT_EQ(op_->Kind(), UNKNOWN);
}

INSTANTIATE_TEST_SUITE_P(Starts, InstrumentInLoader,
                         ::testing::Values(LoaderCase{"Waiting", SimStart::LoaderWaiting, kResultLoaderWaiting},
                                           LoaderCase{"Connected", SimStart::LoaderConnected, kResultLoaderActive}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstrumentTest, SilenceIsNothingListening)
{
    // With the simulator silent, nothing answers the connect, the result is kOPNothingListening,
    // and the port is closed again afterwards.
    sim_.Config().faults.silent = true;
    InstrumentInfo info{};
    EXPECT_EQ(ConnectSim(&info), kOPNothingListening);
    EXPECT_TRUE(Logged("OPConnect couldn't connect."));
    EXPECT_FALSE(op_->Device().IsOpen());
}

TEST_F(InstrumentTest, AMissingPortIsPassedOnAsItsSystemError)
{
    InstrumentInfo info{};
    // No port exists under "ttyS9", so the negative code from opening it is returned unchanged and
    // logged.
    EXPECT_EQ(op_->OPConnect("ttyS9", 2, 3, &info), -2);
    EXPECT_TRUE(Logged("OPConnect received error -2 trying to connect to device"));
}

TEST_F(InstrumentTest, TooManyTriesAreRefusedWhenConfiguring)
{
    InstrumentInfo info{};
    // A try count of 13 is refused while the protocol is configured, before any port is created.
    // The log shows -11, while the test checks the return against kResultBadArgument.
    EXPECT_EQ(op_->OPConnect(kSimPort, 2, 13, &info), kResultBadArgument);
    EXPECT_TRUE(Logged("OPConnect received error -11 trying to configure QUORIN_Prototcol"));
    EXPECT_EQ(provider_.creates, 0);
}

// --- Login ---

TEST_F(InstrumentTest, LoginTypesTheCodeKeyByKeyAndTakesAnAnswerHoldingOnlyTheCode)
{
    InstrumentInfo info{};
    // The "HY4 2.10" kind needs a login. The table answers only the line end, with Answer("8594").
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"\r\n\r", Answer("8594")}})), 1);
    ASSERT_EQ(info.needsLogin, 1);
    const std::uint32_t start = MsTick();
    EXPECT_EQ(op_->OPLogin(), 1);

    const std::string typed = "login *8594";
    // The typed code is 11 characters, one write each, plus one write for the line end: 12 writes.
    ASSERT_EQ(scripted_.writes.size(), typed.size() + 1);
    // One key at a time, 250 ms apart, after a second's settling.
    EXPECT_EQ(scripted_.writes[0].at - start, 1000u);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        EXPECT_EQ(scripted_.writes[i].bytes, std::string(1, typed[i]));
        if (i > 0) {
            // Each key follows the one before it by exactly 250 ms.
            EXPECT_EQ(scripted_.writes[i].at - scripted_.writes[i - 1].at, 250u);
        }
    }
    // The line end goes 250 ms after the last key's own pause.
    EXPECT_EQ(scripted_.writes.back().bytes, "\r\n\r");
    EXPECT_EQ(scripted_.writes.back().at - scripted_.writes[typed.size() - 1].at, 500u);
    // And a second's settling after the answer.
    EXPECT_GE(MsTick() - scripted_.writes.back().at, 1000u);
    EXPECT_TRUE(Logged("OPConnect successfully logged into the device ("));
}

// answer is what the instrument sends back to the line end, and attempts is how many times the
// code must be typed.
struct LoginCase {
    const char* name;
    const char* answer;  // to "\r\n\r"; empty: none
    int result;          // 0: the positive byte count of the last answer
    int attempts;
};

class Login : public InstrumentTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, DecidesOnTheAnswer)
{
    const LoginCase& c = GetParam();
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info,
                              AnswerTable({{"\r\n\r", *c.answer ? Answer(c.answer) : std::string()}})),
              1);
    const int r = op_->OPLogin();
    // A case whose result is 0 expects the positive byte count of the last framed answer, not a
    // fixed code.
    if (c.result == 0)
        EXPECT_EQ(r, static_cast<int>(Answer(c.answer).size()));
    else
        EXPECT_EQ(r, c.result);
    // "login *8594" contains a single 'l', so counting "l" writes counts login attempts.
    EXPECT_EQ(scripted_.CountWritten("l"), c.attempts);  // each attempt types the code anew
    if (r < 0) {
        EXPECT_TRUE(Logged("OPConnect couldn't log into the device (")) << LogText();
    }
}

// "OK", or an answer holding only "*8594", is accepted on the first attempt. Silence fails with
// kOPLoginFailed after 3 attempts. "Hello" is tried 3 times, and the last answer's byte count is
// returned instead of a failure code.
INSTANTIATE_TEST_SUITE_P(Answers, Login,
                         ::testing::Values(LoginCase{"Ok", "OK", 1, 1}, LoginCase{"CodeOnly", "*8594", 1, 1},
                                           LoginCase{"Silent", "", kOPLoginFailed, 3},
                                           LoginCase{"NeverConfirmed", "Hello", 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Disconnect ---

TEST_F(InstrumentTest, DisconnectWithLogoutOnAKindWithoutLoginSendsNothing)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    // The simulated Tallix kind needs no login, so the logout flag has nothing to do.
    ASSERT_EQ(info.needsLogin, 0);
    EXPECT_EQ(op_->OPDisconnect(true), 1);
    EXPECT_EQ(SimSent("logout\r"), 0);
    EXPECT_FALSE(op_->Device().IsConnected());
    // A second disconnect finds no connection and returns 0 instead of 1.
    EXPECT_EQ(op_->OPDisconnect(true), 0);
}

TEST_F(InstrumentTest, DisconnectLogsOutOfAKindWithLoginOnlyWhenAsked)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"logout\r", Answer("OK")}})), 1);
    EXPECT_EQ(op_->OPDisconnect(false), 1);
    // Without the logout flag, no "logout" is sent even to a kind that needs a login.
    EXPECT_EQ(scripted_.CountWritten("logout\r"), 0);
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"logout\r", Answer("OK")}})), 1);
    EXPECT_EQ(op_->OPDisconnect(true), 1);
    // With the flag, "logout\r" is the only write recorded after reconnecting.
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"logout\r"});
}

// --- Value readers ---

struct ValueCase {
    const char* name;
    const char* answer;  // the raw answer to "get -x\r"; empty: none
    unsigned max;
    int result;
    const char* value;  // the destination afterwards
    int writes;
};

class ValueString : public InstrumentTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueString, ReadsTheFirstLine)
{
    const ValueCase& c = GetParam();
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"get -x\r", c.answer}})), 1);
    char value[64];
    // "before" marks the buffer as untouched, so a failed read can be shown to leave it alone.
    std::strcpy(value, "before");
    EXPECT_EQ(op_->GetValueString("get -x", 2000, value, c.max), c.result);
    EXPECT_STREQ(value, c.value);
    EXPECT_EQ(scripted_.CountWritten("get -x\r"), c.writes);
    if (c.result > 0)
        EXPECT_TRUE(Logged(std::string("GetValueString found get -x \"") + c.value + "\" ("));
    else
        EXPECT_TRUE(Logged("GetValueString received error " + std::to_string(c.result) +
                           " executing command \"get -x\" ("));
}

// The value is the first non-empty line after the leading line breaks, and max 3 cuts "ABCDEF" to
// "ABC". A bare prompt, an "Error:" line or an empty first line fails after 3 writes. Silence
// takes 9 writes.
INSTANTIATE_TEST_SUITE_P(
    Answers, ValueString,
    ::testing::Values(ValueCase{"Text", "\r\nABC\r\n>", 16, 1, "ABC", 1},
                      ValueCase{"CutToMax", "\rABCDEF\r\n>", 3, 1, "ABC", 1},
                      ValueCase{"OnlyThePrompt", ">", 16, kOPBadAnswer, "before", 3},
                      ValueCase{"Error", "\rError: no such value\r\n>", 16, kOPBadAnswer, "before", 3},
                      ValueCase{"EmptyLine", "\r\n\rx\r\n>", 16, kOPBadAnswer, "before", 3},
                      // Three transactions of three tries each.
                      ValueCase{"Silent", "", 16, kResultNoAnswer, "before", 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstrumentTest, ValueStringWarnsOfTheLeadingPrompt)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"get -x\r", ">"}})), 1);
    char value[8];
    // max 7 in an 8-byte buffer, because a max of 3 yields 3 characters, which leaves one byte for
    // the terminator.
    EXPECT_EQ(op_->GetValueString("get -x", 2000, value, 7), kOPBadAnswer);
    EXPECT_TRUE(Logged("GetValueString found a leading prompt character executing command \"get -x\" ("));
}

struct LongCase {
    const char* name;
    const char* answer;
    int result;
    std::int32_t value;
};

class ValueLong : public InstrumentTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(ValueLong, ReadsTheNumberAfterTheFirstLineBreak)
{
    const LongCase& c = GetParam();
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("TX 1.73", &info, AnswerTable({{"get -n\r", c.answer}})), 1);
    // 7 is a marker: every failing case expects it to survive unchanged.
    std::int32_t value = 7;
    EXPECT_EQ(op_->GetValueLong("get -n", 2000, &value), c.result);
    EXPECT_EQ(value, c.value);
    if (c.result > 0)
        EXPECT_TRUE(Logged("GetValueLong found get -n \"" + std::to_string(c.value) + "\" ("));
    else
        EXPECT_TRUE(Logged("GetValueLong received error " + std::to_string(c.result) + " executing command \"get -n\""));
}

// "99999999999" exceeds the 32-bit limit of 2147483647, so it counts as a bad answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, ValueLong,
    ::testing::Values(LongCase{"Negative", "\r\n-42\r\n>", 1, -42}, LongCase{"Plain", "\r42\r\n>", 1, 42},
                      // It reads after the first line break, not at the start.
                      LongCase{"NumberBeforeTheBreak", "42\r\n>", kOPBadAnswer, 7},
                      // A "%ld" of a number that does not fit 32 bits is no number.
                      LongCase{"TooLarge", "\r99999999999\r\n>", kOPBadAnswer, 7},
                      LongCase{"NotANumber", "\rabc\r\n>", kOPBadAnswer, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The object ---

TEST_F(InstrumentTest, StartsEmptyAndClosesTheLinkWhenDestroyed)
{
    // A new object starts with no kind, no loaded settings, zeroed settings and records, and a
    // closed device.
    EXPECT_EQ(op_->Kind(), UNKNOWN);
    EXPECT_EQ(op_->Info().kind, UNKNOWN);
    EXPECT_FALSE(op_->SettingsLoaded());
    EXPECT_EQ(op_->SavedSelection(), 0u);
    EXPECT_EQ(op_->Settings().mask, 0u);
    EXPECT_EQ(op_->Settings().cal[kCalibrationEntries - 1][0], '\0');
    EXPECT_EQ(op_->Logger().version, 0);
    EXPECT_EQ(op_->UserRecords().count, 0);
    EXPECT_EQ(op_->EquationRecords().records, nullptr);
    EXPECT_FALSE(op_->Device().IsOpen());

    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    // Two user records are allocated so that destruction also runs with a record list that holds
    // memory.
    ASSERT_TRUE(AllocateRecords(&op_->UserRecords(), 2));
    ASSERT_TRUE(sim_.HostConnected());
    // Destroying the object is enough for the simulator to see the host disconnect, with no
    // OPDisconnect call.
    op_.reset();
    EXPECT_FALSE(sim_.HostConnected());
}

TEST_F(InstrumentTest, ItsSensorBusTalksThroughItsOwnDeviceChannel)
{
    sim_.Config().sensor.attached = true;
    sim_.Config().sensor.version = 356;
    InstrumentInfo info{};
    ASSERT_EQ(ConnectSim(&info), 1);
    // The sensor version comes from the simulator through the object's own device, and Version()
    // then keeps the 356 it read.
    ASSERT_EQ(op_->Sensor().SDIGetSensorVersion(), 356);
    EXPECT_EQ(op_->Sensor().Version(), 356u);
}

TEST_F(InstrumentTest, SettingsBlockHoldsEveryFieldAtItsSize)
{
    InstrumentSettings& s = op_->Settings();
    EXPECT_EQ(sizeof s.sn, 16u);
    EXPECT_EQ(sizeof s.name, 9u);
    EXPECT_EQ(sizeof s.location, 257u);
    EXPECT_EQ(sizeof s.build, 19u);
    EXPECT_EQ(sizeof s.config, 65u);
    EXPECT_EQ(sizeof s.auto_, 64u);
    EXPECT_EQ(sizeof s.chai, 17u);
    EXPECT_EQ(sizeof s.adc, 17u);
    EXPECT_EQ(sizeof s.adccal, 64u);
    EXPECT_EQ(sizeof s.p1offset, 64u);
    EXPECT_EQ(sizeof s.extCal, 17u);
    EXPECT_EQ(sizeof s.usage, 257u);
    // cal is 20 rows of 257 bytes. Any change in a field's size shows up in these checks.
    EXPECT_EQ(sizeof s.cal, 20u * 257u);
    EXPECT_EQ(sizeof(Record::name), 33u);
    EXPECT_EQ(sizeof(Record::text), 257u);
}
