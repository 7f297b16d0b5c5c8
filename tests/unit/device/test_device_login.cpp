// Link options, connecting, identification, the old firmware's "show" and
// disconnecting.
#include <cstring>
#include <string>

#include "DeviceTestSupport.h"
#include "SimLoader.h"
#include "SimLogger.h"
#include "instrument/InstrumentKind.h"

namespace {

// Adds nothing to DeviceTest; the sim_, device_, clock_ and trace_ members used below come from
// it.
class LoginTest : public DeviceTest {};

// One row of the identity table. It gives what the simulator is and the version line it sends,
// then the logger kind, type name, version number and capability mask the login must derive from
// that line.
struct IdentityCase {
    int simKind;
    const char* versionText;
    int loggerKind;
    const char* typeName;
    int version;
    CapabilityMask mask;
};

class IdentityTable : public DeviceTest, public ::testing::WithParamInterface<IdentityCase> {};

}  // namespace

TEST_P(IdentityTable, TheVersionLineNamesKindVersionAndCapabilities)
{
    const IdentityCase& c = GetParam();
    sim_.Config().kind = c.simKind;
    sim_.Config().versionText = c.versionText;
    // The record is filled by hand rather than through Connect() so that its baudIndex can be read
    // back. It goes in as 0 and must come back as kBaudIndex9600, the rate the log line also
    // names.
    ConnectRecord record{};
    std::strcpy(record.portName, kPort);
    record.linkKind = kLinkSerial;
    record.baudIndex = 0;
    ASSERT_EQ(device_->ConnectDevice(&record), 1);
    const LoggerSettings& s = device_->Settings();
    EXPECT_EQ(s.loggerKind, c.loggerKind);
    EXPECT_STREQ(s.typeName, c.typeName);
    EXPECT_EQ(s.version, c.version);
    EXPECT_TRUE(s.newFirmware);
    EXPECT_STREQ(s.versionText, c.versionText);
    EXPECT_EQ(s.capabilityMask, c.mask);
    EXPECT_EQ(record.baudIndex, kBaudIndex9600);
    EXPECT_TRUE(device_->IsConnected());
    // A single version request means the first answer was accepted; refused or unreadable answers
    // are asked again, as the tests below count.
    EXPECT_EQ(Sent("get -ver\r"), 1);
    EXPECT_TRUE(LoggedByPort("DeviceLogin communicating with a device running " + std::string(c.versionText) +
                             " at 9600 baud"));
}

// Lower-case "tx" gives the same kind as "TX". The minor part counts as two digits, so "2.0" is
// 200 and "1.234" keeps "23", giving 123. The last row runs the Tallix simulator but sends the
// code "XYZ": the kind follows the code in the line, not what answered, and an unknown code still
// keeps its version 310 and gets the fallback mask.
INSTANTIATE_TEST_SUITE_P(Devices, IdentityTable,
                         ::testing::Values(IdentityCase{TALLIX, "TX 1.73", 10, "Tallix", 173, 0x001D3083},
                                           IdentityCase{TALLIX, "tx 1.73", 10, "Tallix", 173, 0x001D3083},
                                           IdentityCase{TALLIX, "TX 2.0", 10, "Tallix", 200, 0x001D3083},
                                           IdentityCase{TALLIX, "TX 1.234", 10, "Tallix", 123, 0x001D3083},
                                           IdentityCase{KELOX, "KELOX 1.19", 3, "Kelox", 119, 0x00E7FFF7},
                                           IdentityCase{PELLORA, "PL 1.09", 4, "Pellora", 109, 0x00024583},
                                           IdentityCase{TELVO, "TELVO 1.02", 11, "Telvo", 102, 0x05E3FFF7},
                                           IdentityCase{GORVIK, "GVK 1.00", 12, "Gorvik", 100, 0x07C3F6F7},
                                           IdentityCase{TALLIX, "XYZ 3.10", 0, "Unknown", 310, 0x00001005}));

// Two fully refused transactions are how the login knows old firmware. It then leaves the version
// and its text unread, and the second VerCommand call below fills them in.
TEST_F(LoginTest, OldFirmwareIsKnownByTwoRefusedTransactions)
{
    sim_.Config().kind = KELO;
    sim_.Config().oldFirmware = true;
    ASSERT_EQ(Connect(), 1);
    const LoggerSettings& s = device_->Settings();
    EXPECT_FALSE(s.newFirmware);
    EXPECT_EQ(s.loggerKind, kLoggerKelo);
    EXPECT_STREQ(s.typeName, "Kelo");
    EXPECT_EQ(s.capabilityMask, 0x0000331Cu);
    // Two transactions of three refused tries each; no "show" from the login.
    EXPECT_EQ(Sent("get -ver\r"), 6);
    EXPECT_EQ(Sent("show\r"), 0);
    EXPECT_TRUE(LoggedByPort("VerCommand found Kelo with old firmware"));

    // Asked again, the identification reads the "show" answer.
    EXPECT_EQ(device_->VerCommand(false), 1);
    // Still six: once the firmware is known to be old, this call asks only with "show", and the
    // version, its text and the name all come from that answer.
    EXPECT_EQ(Sent("get -ver\r"), 6);
    EXPECT_EQ(Sent("show\r"), 1);
    EXPECT_EQ(s.version, 110);
    EXPECT_STREQ(s.versionText, "1.10");
    EXPECT_STREQ(s.deviceName, "KELO0001");
}

TEST_F(LoginTest, ThreeLonePromptsEndIdentificationWith30)
{
    // The port is opened before the fault is set, so the lone prompts reach only the
    // identification called below.
    Open();
    sim_.Config().faults.promptOnly = true;
    EXPECT_EQ(device_->VerCommand(true), kDevBadAnswer);
    // Each lone prompt starts the count of attempts again, so only the
    // third one ends it.
    EXPECT_EQ(Sent("get -ver\r"), 3);
    EXPECT_EQ(device_->Settings().loggerKind, kLoggerUnknown);
    EXPECT_TRUE(LoggedByPort("VerCommand failed with error -30"));
}

TEST_F(LoginTest, ALoaderThatIsConnectedAnswersWithPlusAndGives80AtOnce)
{
    sim_.SetProgram(SimProgram::Loader);
    sim_.Model<SimLoaderModel>().connected = true;
    // A loader that answers "+" ends the login after one request with kDevLoaderActive, logged as
    // -80. The port is closed again, both on the object and in the simulator.
    EXPECT_EQ(Connect(), kDevLoaderActive);
    EXPECT_EQ(Sent("get -ver\r"), 1);
    EXPECT_FALSE(device_->IsConnected());
    EXPECT_FALSE(sim_.HostConnected());
    EXPECT_TRUE(LoggedByPort("DeviceLogin failed with error -80"));
}

TEST_F(LoginTest, AWaitingLoaderAnswersDollarTwiceAndGives81)
{
    sim_.SetProgram(SimProgram::Loader);
    Open();
    // The loader's two "$" answers must cost at least three seconds of clock_ time before
    // kDevLoaderWaiting comes back.
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(device_->VerCommand(true), kDevLoaderWaiting);
    EXPECT_EQ(Sent("get -ver\r"), 2);
    EXPECT_GE(clock_.NowMs() - start, 3000u);
    EXPECT_EQ(device_->Settings().version, 0);
}

TEST_F(LoginTest, NothingListeningGives20AndClosesThePort)
{
    sim_.Config().faults.silent = true;
    EXPECT_EQ(Connect(), kDevNothingListening);
    // One transaction with the default of three serial tries, after which the port is closed on
    // both sides.
    EXPECT_EQ(Sent("get -ver\r"), 3);
    EXPECT_FALSE(device_->IsConnected());
    EXPECT_FALSE(sim_.HostConnected());
    EXPECT_TRUE(LoggedByPort("DeviceLogin: nothing is listening over the serial port"));
}

TEST_F(LoginTest, AnUnreadableVersionLineIsNeverASuccess)
{
    // A '.' without a line end, on every attempt.
    Open();
    sim_.Config().faults.unanswered = {"get -ver"};
    // The hook replaces the simulator's trace callback, so it keeps trace_ filled itself. It
    // answers each version request with "TX 1.73" alone, which never forms a complete version
    // line.
    sim_.trace = [this](const std::string& line) {
        trace_.push_back(line);
        if (line == "host sent \"get -ver\\r\"") sim_.Send("TX 1.73");
    };
    EXPECT_EQ(device_->VerCommand(true), kDevBadAnswer);
    EXPECT_EQ(Sent("get -ver\r"), 6);  // tries + 3 attempts
    // No number of incomplete lines ever sets a version.
    EXPECT_EQ(device_->Settings().version, 0);
}

// A version that the old firmware's "show" reports, the ParseShowCommand result expected for it,
// and the version number it must read as.
struct ShowCase {
    const char* version;
    int result;
    int versionNumber;
};

class ShowTable : public DeviceTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowTable, OldFirmwareShowsItsIdentity)
{
    const ShowCase& c = GetParam();
    sim_.Config().kind = KELO;
    sim_.Config().oldFirmware = true;
    ASSERT_EQ(Connect(), 1);
    // Each SimLogger(sim_) is a temporary, yet what it sets reaches the next "show" answer, so the
    // values live in sim_ itself.
    SimLogger(sim_).showVersion = c.version;
    SimLogger(sim_).settings["r"] = "2";
    SimLogger(sim_).settings["w"] = "30";
    SimLogger(sim_).resets = 9;
    // A null id buffer asks for the whole answer to be parsed into the settings.
    EXPECT_EQ(device_->ParseShowCommand(nullptr), c.result);
    const LoggerSettings& s = device_->Settings();
    EXPECT_EQ(s.version, c.versionNumber);
    if (c.result == 1) {
        EXPECT_STREQ(s.deviceName, "KELO0001");
        EXPECT_EQ(s.radioMode, 2u);
        EXPECT_EQ(s.measurementInterval, 30);
        EXPECT_EQ(device_->ResetsCount(), 9);
        EXPECT_TRUE(LoggedByPort("ParseShowCommand found KELO0001:" + std::string(c.version) + ":2:30:9"));
    } else {
        // A refused version writes no "ParseShowCommand" line at all, although its number is still
        // stored.
        EXPECT_FALSE(Logged("ParseShowCommand"));
    }
}

// 1.09 lies just below the lowest version whose "show" is read, and it still leaves 109 in the
// settings.
INSTANTIATE_TEST_SUITE_P(Versions, ShowTable,
                         ::testing::Values(ShowCase{"1.09", kDevUnsupportedDevice, 109}, ShowCase{"1.10", 1, 110},
                                           ShowCase{"2.41", 1, 241}));

TEST_F(LoginTest, ShowWithAnIdBufferReadsOnlyTheId)
{
    sim_.Config().kind = KELO;
    sim_.Config().oldFirmware = true;
    ASSERT_EQ(Connect(), 1);
    // Nine bytes: after the call the eight x's must hold the ID and the ninth its terminating
    // zero.
    char id[9] = "xxxxxxxx";
    EXPECT_EQ(device_->ParseShowCommand(id), 1);
    EXPECT_STREQ(id, "KELO0001");
    EXPECT_EQ(device_->Settings().version, 0);  // nothing else read
}

TEST_F(LoginTest, AnUnreadableShowAnswerClearsTheIdentity)
{
    sim_.Config().kind = KELO;
    sim_.Config().oldFirmware = true;
    ASSERT_EQ(Connect(), 1);
    SimLogger(sim_).settings["w"] = "never";
    // The wake value "never" is unreadable. The failure resets every identity field checked below,
    // including the ID and version that parsed before it.
    EXPECT_EQ(device_->ParseShowCommand(nullptr), kDevBadAnswer);
    const LoggerSettings& s = device_->Settings();
    EXPECT_STREQ(s.deviceName, "");
    EXPECT_STREQ(s.versionText, "");
    EXPECT_EQ(s.version, -1);
    EXPECT_EQ(s.measurementInterval, -1);
    EXPECT_EQ(s.radioMode, 0u);
    // The transaction's byte count, and the weight of the interval.
    const std::string answer = "\rID: KELO0001\r\nVersion: 1.10\r\nRadio: 0\r\nWake: never\r\nResets: 3\r\n>";
    // ReceivedText still holds the raw answer after the failed parse. The expected text carries
    // the simulator's own radio 0 and resets 3, since only the wake value was changed.
    EXPECT_STREQ(device_->ReceivedText(), answer.c_str());
    EXPECT_TRUE(LoggedByPort("ParseShowCommand failed with errors " + std::to_string(answer.size()) + " and 8"));
}

TEST_F(LoginTest, ShowIsOnlyForOldFirmware)
{
    ASSERT_EQ(Connect(), 1);
    // The default simulator runs new firmware, so the call is refused before anything is sent.
    EXPECT_EQ(device_->ParseShowCommand(nullptr), kDevBadArgument);
    EXPECT_EQ(Sent("show\r"), 0);
    EXPECT_TRUE(LoggedByPort("ParseShowCommand doesn't work with devices running \"new\" firmware."));
}

TEST_F(LoginTest, CommOptionsValidatesAndStores)
{
    LinkOptions options{};
    options.serialTries = 5;
    // Given only serialTries, the write succeeds and fills radioTries in the caller's struct with
    // its default of 5. CurrentTries then reports the serial value.
    ASSERT_EQ(device_->CommOptions(&options, kWrite), 1);
    EXPECT_EQ(options.radioTries, 5u);  // 0 takes its default, also here
    EXPECT_EQ(device_->CurrentTries(), 5u);

    struct Case {
        std::uint32_t serialTries, radioTries;
        std::int8_t echoMode;
        std::uint32_t extraWaitMs;
    };
    // Each row breaks one limit while its other fields stay acceptable. The rows are 13 serial or
    // radio tries, echo modes -1 and 4, and a 30001 ms wait, one more than the 30000 accepted
    // below.
    for (const Case& bad :
         {Case{13, 0, 0, 0}, Case{0, 13, 0, 0}, Case{3, 3, 4, 0}, Case{3, 3, -1, 0}, Case{3, 3, 0, 30001}}) {
        LinkOptions wrong{};
        wrong.serialTries = bad.serialTries;
        wrong.radioTries = bad.radioTries;
        wrong.echoMode = bad.echoMode;
        wrong.extraWaitMs = bad.extraWaitMs;
        EXPECT_EQ(device_->CommOptions(&wrong, kWrite), kDevBadArgument);
    }
    LinkOptions stored{};
    // Reading back gives the 5 stored earlier, so none of the refused writes changed the stored
    // options.
    ASSERT_EQ(device_->CommOptions(&stored, kRead), 1);
    EXPECT_EQ(stored.serialTries, 5u);
    EXPECT_EQ(device_->CurrentTries(), 5u);

    LinkOptions defaults{};
    defaults.serialTries = 0;
    defaults.radioTries = 0;
    defaults.extraWaitMs = 30000;
    // Zero tries take their defaults, 3 serial and 5 radio, which are written back into the
    // struct, and the current count follows the serial one.
    ASSERT_EQ(device_->CommOptions(&defaults, kWrite), 1);
    EXPECT_EQ(defaults.serialTries, 3u);
    EXPECT_EQ(defaults.radioTries, 5u);
    EXPECT_EQ(device_->CurrentTries(), 3u);
    EXPECT_EQ(device_->CommOptions(nullptr, kWrite), kDevMissingArgument);
}

TEST_F(LoginTest, TheTriesOfTheOptionsGovernEveryTransaction)
{
    ASSERT_EQ(Connect(5), 1);
    sim_.Config().faults.silent = true;
    unsigned length = 0;
    int elapsed = 0;
    EXPECT_EQ(device_->DeviceCommand("get -batt\r", '>', 400, nullptr, &length, &elapsed), kDevNoAnswer);
    // Connect(5) set five tries, so a silent device costs an ordinary command five sends, not the
    // default three.
    EXPECT_EQ(Sent("get -batt\r"), 5);
}

TEST_F(LoginTest, ConnectRefusesBadRecordsWithoutOpeningThePort)
{
    EXPECT_EQ(device_->ConnectDevice(nullptr), kDevMissingArgument);
    struct Case {
        std::uint8_t linkKind;
        int result;
    };
    // The port name is valid in every row, so the link kind alone picks the result. 0 is a bad
    // argument, 20, 30 and 110 are unsupported, and 7 reports a missing argument.
    for (const Case& c : {Case{0, kDevBadArgument}, Case{20, kDevUnsupportedDevice}, Case{30, kDevUnsupportedDevice},
                          Case{110, kDevUnsupportedDevice}, Case{7, kDevMissingArgument}}) {
        ConnectRecord record{};
        std::strcpy(record.portName, kPort);
        record.linkKind = c.linkKind;
        EXPECT_EQ(device_->ConnectDevice(&record), c.result) << int(c.linkKind);
    }
    ConnectRecord unterminated{};
    // Every byte of portName is 'A', leaving no terminating zero inside the array, and the record
    // is refused as a bad argument.
    std::memset(unterminated.portName, 'A', sizeof unterminated.portName);
    unterminated.linkKind = kLinkSerial;
    EXPECT_EQ(device_->ConnectDevice(&unterminated), kDevBadArgument);
    // None of the refused records opened the port or wrote a byte.
    EXPECT_FALSE(sim_.HostConnected());
    EXPECT_TRUE(Writes().empty());
}

TEST_F(LoginTest, AMissingPortGivesTheSystemError)
{
    ConnectRecord record{};
    std::strcpy(record.portName, "ttyS9");
    record.linkKind = kLinkSerial;
    // Opening a port that does not exist gives -2 straight back from ConnectDevice, and the object
    // stays disconnected.
    EXPECT_EQ(device_->ConnectDevice(&record), -2);
    EXPECT_FALSE(device_->IsConnected());
}

TEST_F(LoginTest, ConnectingAgainDoesNotReopenThePort)
{
    ASSERT_EQ(Connect(), 1);
    const auto opened = [this] {
        int n = 0;
        for (const std::string& line : trace_)
            if (line == "host opened the port") ++n;
        return n;
    };
    EXPECT_EQ(opened(), 1);
    // A second Connect on a connected object keeps the open port but runs the identification
    // again, hence the second version request.
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(opened(), 1);
    EXPECT_EQ(Sent("get -ver\r"), 2);
}

TEST_F(LoginTest, DisconnectClosesOnceAndClearsTheRecord)
{
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(device_->DisconnectDevice(), 1);
    EXPECT_FALSE(sim_.HostConnected());
    // Disconnecting clears the identity: the version goes back to 0 and its text to empty.
    EXPECT_EQ(device_->Settings().version, 0);
    EXPECT_STREQ(device_->Settings().versionText, "");
    EXPECT_TRUE(LoggedByPort("DisconnectDevice successful"));
    // With nothing left to close, a second disconnect returns 0 instead of 1.
    EXPECT_EQ(device_->DisconnectDevice(), 0);
}

TEST_F(LoginTest, DestroyingAConnectedObjectReleasesThePort)
{
    ASSERT_EQ(Connect(), 1);
    ASSERT_TRUE(sim_.HostConnected());
    // Destroying a connected object runs the disconnect, which closes the simulator's port and
    // logs the same success line.
    device_.reset();
    EXPECT_FALSE(sim_.HostConnected());
    EXPECT_TRUE(LoggedByPort("DisconnectDevice successful"));
}
