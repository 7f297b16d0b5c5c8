// DeviceSettings: the handling order, the work mask, the trait before the
// radio, logging in again when the logger falls silent, old firmware, the
// results and what is copied in and out.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"

namespace {

// Each command is passed through SimPrintable so the expected list has the same form as what
// Writes() is compared against. An empty list gives an empty vector, which is how a case states
// that nothing was sent.
std::vector<std::string> Lines(std::initializer_list<const char*> commands)
{
    std::vector<std::string> lines;
    for (const char* command : commands)
        lines.push_back(SimPrintable(command));
    return lines;
}

// Gives `times` copies of one printable command, for the retries of a single command in the
// expected traffic. `times` is cast to size_t, so it must not be negative.
std::vector<std::string> Repeat(const char* command, int times)
{
    return std::vector<std::string>(static_cast<std::size_t>(times), SimPrintable(command));
}

// `a` is taken by value and `b` is appended to it, so chained sums such as Repeat(...) +
// Lines(...) + Repeat(...) keep their left-to-right order. This matches the order in which the
// commands are expected to be sent.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds to SettingsTest a connect step that identifies a chosen logger kind. Each test then starts
// from a connected device and an empty trace.
class DeviceSettingsTest : public SettingsTest {
protected:
    // Connects to the logger as the instrument protocol does, without
    // learning anything beyond the identification.
    void Connected(const SimLoggerKind& logger)
    {
        // Kind, version text and old-firmware flag are placed in the simulator before Connect, so
        // the connection identifies this logger and not the simulator's default.
        sim_.Config().kind = logger.kind;
        sim_.Config().versionText = logger.version;
        sim_.Config().oldFirmware = logger.oldFirmware;
        // A fatal assertion inside this helper ends only the helper and not the calling test. A
        // failed connect shows up here, but the test body still runs on.
        ASSERT_EQ(Connect(), 1);
        // Dropping the connect traffic makes Writes() show only what DeviceSettings sends. This is
        // why "an empty selection with a known version" can expect no commands at all.
        trace_.clear();
    }
};

// ---------------------------------------------------------------------------

struct FlowCase {
    const char* what;
    SimLoggerKind logger;
    // Runs after Connected, so a fault or a changed simulator model affects only the
    // DeviceSettings call and not the identification. Null means nothing is changed.
    std::function<void(SimInstrument&)> afterConnect;
    Direction direction;
    // The mask handed to DeviceSettings. It is copied before the call because DeviceSettings
    // rewrites the mask in place.
    SettingsMask selection;
    int result;
    // The mask expected back: what was handled, which can include kSettingVersion even when it was
    // not selected.
    SettingsMask mask;
    // The exact commands expected, in the order they are sent. Retries appear as repeated entries.
    std::vector<std::string> sent;
    // A log text that must appear; null skips the log check.
    const char* logged = nullptr;
};

// Google Test finds this function by argument-dependent lookup and uses `what` to name each case
// in failure output, instead of dumping the struct's bytes.
void PrintTo(const FlowCase& c, std::ostream* os)
{
    *os << c.what;
}

// Combines the connect helper with the parameter interface, so each FlowCase runs as its own test.
class SettingsFlow : public DeviceSettingsTest, public ::testing::WithParamInterface<FlowCase> {};

// Connects, applies the case's change, then makes one DeviceSettings call and checks its result,
// the rewritten mask, the commands sent and, optionally, one log line.
TEST_P(SettingsFlow, HandlesTheSelection)
{
    const FlowCase& c = GetParam();
    Connected(c.logger);
    if (c.afterConnect) c.afterConnect(sim_);
    // Writing starts from what identification found.
    LoggerSettings record = c.direction == kWrite ? device_->Settings() : LoggerSettings{};
    // Copied because DeviceSettings writes the handled bits back through the pointer, and `c` is
    // const.
    SettingsMask mask = c.selection;
    EXPECT_EQ(device_->DeviceSettings(&record, &mask, c.direction), c.result);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(Writes(), c.sent);
    // Only cases that name a log line check the log. On failure, the whole log is printed to show
    // what was written instead.
    if (c.logged) {
        EXPECT_TRUE(Logged(c.logged)) << LogText();
    }
}

// Site is made to fail and interval follows it in the handling order. "get -w" therefore shows
// whether handling goes on after the site: it appears after a refusal or a late answer, and not
// after the login is given up.
constexpr SettingsMask kSiteAndInterval = kSettingSite | kSettingInterval;

// The silent cases trace the retries. "falls silent once" sends get -site three times, then get
// -ver to log in again, then get -site once more, which answers, then get -w. "stays silent" does
// three rounds of three tries, each followed by a login, then a last three tries before giving up.
// "nothing listens" fails the login itself after three get -ver.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFlow,
    ::testing::Values(
        // The instrument protocol's check that the device is identified.
        FlowCase{"an empty selection with a known version", kKelox202, nullptr, kRead, 0, 1, kSettingVersion, {}},
        FlowCase{"an empty selection on old firmware identifies it", kKeloOld, nullptr, kRead, 0, 1, 0x215,
                 Lines({"show\r"})},
        FlowCase{"the radio needs the trait first", kKelox202, nullptr, kRead, kSettingRadio, 1,
                 kSettingRadio | kSettingTrait | kSettingVersion,
                 Lines({"get -trait\r", "get -rver\r", "get -rch\r", "get -rsch\r"})},
        FlowCase{"no radio is fitted", kKelox202, [](SimInstrument& sim) { sim.Model<SimRadmoModel>().fitted = false; },
                 kRead, kSettingRadioChannel, kDevPartial, kSettingTrait | kSettingVersion, Lines({"get -trait\r"})},
        FlowCase{"bits that name no setting", kKelox202, nullptr, kWrite, 0xF0000000u, kDevNoCapability, 0, {}},
        FlowCase{"the version is not written", kKelox202, nullptr, kWrite, kSettingVersion, kDevNoCapability, 0, {}},
        FlowCase{"a setting falls silent once", kKelox202,
                 [](SimInstrument& sim) { SimLoggerSettings(sim).silentOnce = {"site"}; }, kRead, kSiteAndInterval, 1,
                 kSiteAndInterval | kSettingVersion,
                 Repeat("get -site\r", 3) + Lines({"get -ver\r", "get -site\r", "get -w\r"}),
                 "******: DeviceSettings re-connected to device"},
        // Logging in again is tried as often as a command, then the
        // settings are given up.
        FlowCase{"a setting stays silent", kKelox202,
                 [](SimInstrument& sim) { sim.Config().faults.unanswered = {"get -site"}; }, kRead, kSiteAndInterval,
                 kDevNoAnswer, kSettingVersion,
                 Repeat("get -site\r", 3) + Lines({"get -ver\r"}) + Repeat("get -site\r", 3) + Lines({"get -ver\r"}) +
                     Repeat("get -site\r", 3) + Lines({"get -ver\r"}) + Repeat("get -site\r", 3)},
        FlowCase{"nothing listens any more", kKelox202, [](SimInstrument& sim) { sim.Config().faults.silent = true; },
                 kRead, kSiteAndInterval, kDevNoAnswer, kSettingVersion,
                 Repeat("get -site\r", 3) + Repeat("get -ver\r", 3),
                 "DeviceLogin: nothing is listening over the serial port"},
        FlowCase{"an echo stops at once", kKelox202, [](SimInstrument& sim) { sim.Config().faults.echo = true; }, kRead,
                 kSettingName | kSiteAndInterval, kDevEcho, kSettingVersion, Lines({"get -i\r"})},
        FlowCase{"an empty name stops at once", kKelox202,
                 [](SimInstrument& sim) { SimLogger(sim).settings["i"] = ""; }, kRead, kSettingName | kSiteAndInterval,
                 kDevEmptyName, kSettingVersion, Lines({"get -i\r"})},
        // Old firmware tells name, interval and radio mode in one "show";
        // it has no serial number.
        FlowCase{"old firmware shows its settings", kKeloOld, nullptr, kRead,
                 kSettingName | kSettingSerialNumber | kSettingInterval | kSettingRadioMode, 1, 0x215,
                 Lines({"show\r"})},
        FlowCase{"old firmware writes with its own commands", kKeloOld, nullptr, kWrite,
                 kSettingInterval | kSettingRadioMode | kSettingSerialNumber, kDevPartial,
                 kSettingInterval | kSettingRadioMode, Lines({"set -w 0\r", "set -r 0\r"})},
        FlowCase{"a refused setting does not stop the others", kKelox202,
                 [](SimInstrument& sim) { sim.Config().faults.refused = {"get -site"}; }, kRead, kSiteAndInterval,
                 kDevPartial, kSettingInterval | kSettingVersion, Repeat("get -site\r", 3) + Lines({"get -w\r"})},
        // Every selected setting, in the handling order.
        FlowCase{
            "everything on a Kelox", kKelox202, nullptr, kRead, 0xFFFFFFF, 1, 0xFFFFFFF,
            Lines({"get -i\r",       "get -devid\r", "get -report\r", "get -depth\r", "get -lat\r",  "get -long\r",
                   "get -tz\r",      "get -site\r",  "get -sn\r",     "get -w\r",     "get -padc\r", "get -ports\r",
                   "get -trait\r",   "get -r\r",     "get -rver\r",   "get -rch\r",   "get -rsch\r", "get -data\r",
                   "get -build\r",   "get -adc30\r", "get -adc15\r",  "get -apn\r",   "get -user\r", "get -passwd\r",
                   "get -authkey\r", "get -host\r",  "get -ipport\r"})},
        // What an older Kelox lacks is not asked for, and makes the whole
        // a partial success.
        FlowCase{"the common selection on a Kelox 1.73", kKelox173, nullptr, kRead, kSettingsCommonSelection,
                 kDevPartial, 0x6FC0F7F,
                 Lines({"get -i\r", "get -sn\r", "get -w\r", "get -padc\r", "get -ports\r", "get -trait\r", "get -r\r",
                        "get -rch\r", "get -rsch\r", "get -data\r", "get -adc30\r", "get -adc15\r", "get -apn\r",
                        "get -user\r", "get -passwd\r", "get -authkey\r", "get -host\r", "get -ipport\r"})}));

// ---------------------------------------------------------------------------

TEST_F(DeviceSettingsTest, AReadCopiesTheWholeRecordOut)
{
    // A Kelox 2.02 whose simulated site and depths give the values checked below.
    Connected(kKelox202);
    LoggerSettings record{};
    // Fills the caller's record with a byte pattern. Any field the call leaves alone would still
    // show 0x5A, so the checks on apn and ipPort show that the whole record is copied out.
    std::memset(&record, 0x5A, sizeof record);
    SettingsMask mask = kSettingSite | kSettingDepths;
    // Fatal, because the record checks below mean nothing if the read failed.
    ASSERT_EQ(device_->DeviceSettings(&record, &mask, kRead), 1);
    // The version bit is added although only site and depths were selected.
    EXPECT_EQ(mask, kSettingSite | kSettingDepths | kSettingVersion);
    // validMask on the copied record matches the returned mask after the first read.
    EXPECT_EQ(record.validMask, mask);
    EXPECT_EQ(record.loggerKind, kLoggerKelox);
    EXPECT_STREQ(record.typeName, "Kelox");
    EXPECT_EQ(record.version, 202);
    EXPECT_TRUE(record.newFirmware);
    EXPECT_STREQ(record.siteName, "North Field Station");
    EXPECT_EQ(ShowFive(record.depths), "10 20 30 40 50");
    // What was not read is what the object held: nothing after connecting.
    EXPECT_STREQ(record.apn, "");
    EXPECT_EQ(record.ipPort, 0);

    // The valid mask collects what was read.
    mask = kSettingInterval;
    // The second read selects only the interval, yet the check below still finds site and depths.
    // Bits in validMask are added to, not replaced.
    ASSERT_EQ(device_->DeviceSettings(&record, &mask, kRead), 1);
    EXPECT_EQ(record.validMask, kSettingSite | kSettingDepths | kSettingVersion | kSettingInterval);
}

TEST_F(DeviceSettingsTest, WhatIsWrittenIsReadBack)
{
    Connected(kKelox202);
    // The same all-settings value as the "everything on a Kelox" case, for which every setting
    // answers on a 2.02.
    constexpr SettingsMask kAll = 0xFFFFFFF;
    LoggerSettings record{};
    SettingsMask mask = kAll;
    // Fills the record from the logger first, so fields not changed below, such as trait and radio
    // version, hold the logger's own values when everything is written.
    ASSERT_EQ(device_->DeviceSettings(&record, &mask, kRead), 1);
    ASSERT_EQ(mask, kAll);

    std::snprintf(record.deviceName, sizeof record.deviceName, "FIELD7");
    std::snprintf(record.deviceId, sizeof record.deviceId, "XY12");
    record.reportMode = 2;
    PutFive(record.depths, "5 6 7 8 9");
    record.latitude = -33.5;
    record.longitude = 0.0;
    record.timeZone = 40;
    std::snprintf(record.siteName, sizeof record.siteName, "Ridge 2");
    std::snprintf(record.serialNumber, sizeof record.serialNumber, "SN-777");
    record.measurementInterval = 60;
    record.padcHz = 50;
    PutFive(record.ports, "0 0 3 3 1");
    record.radioMode = 2;
    record.radioChannel = 5;
    // Sent in hexadecimal: the radio cases show 0xBEE going out as "set -rsch BEE".
    record.radioSubchannel = 0x0BEE;
    record.dataParameter = 7;
    std::snprintf(record.buildInfo, sizeof record.buildInfo, "B99");
    PutAdc(record.adc30Slopes, record.adc30Offsets, "100 1 100 1 100 1 100 1 100 1");
    PutAdc(record.adc15Slopes, record.adc15Offsets, "90 9 91 9 92 9 93 9 94 9");
    std::snprintf(record.apn, sizeof record.apn, "m2m.example");
    std::snprintf(record.apnUser, sizeof record.apnUser, "field");
    std::snprintf(record.apnPassword, sizeof record.apnPassword, "n3w-secret");
    // Exactly 32 characters. A 31-character key is refused, and a longer one is cut to its first
    // 32.
    std::snprintf(record.authKey, sizeof record.authKey, "FEDCBA9876543210FEDCBA9876543210");
    std::snprintf(record.remoteHost, sizeof record.remoteHost, "collector.example.org");
    record.ipPort = 6001;

    mask = kAll;
    // LogText is streamed into the failure message, so a failed write shows the log.
    ASSERT_EQ(device_->DeviceSettings(&record, &mask, kWrite), 1) << LogText();
    // The version and the radio version are read only.
    EXPECT_EQ(mask, kAll & ~kSettingVersion & ~kSettingRadioVersion);

    // A new connection reads it all back.
    device_->DisconnectDevice();
    // A fresh connection, so the values below come from the simulated logger rather than from the
    // device object's record.
    ASSERT_EQ(Connect(), 1);
    LoggerSettings again{};
    mask = kAll;
    ASSERT_EQ(device_->DeviceSettings(&again, &mask, kRead), 1);
    EXPECT_STREQ(again.deviceName, "FIELD7");
    EXPECT_STREQ(again.deviceId, "XY12");
    EXPECT_EQ(again.reportMode, 2);
    EXPECT_EQ(ShowFive(again.depths), "5 6 7 8 9");
    EXPECT_DOUBLE_EQ(again.latitude, -33.5);
    EXPECT_DOUBLE_EQ(again.longitude, 0.0);
    EXPECT_EQ(again.timeZone, 40);
    EXPECT_STREQ(again.siteName, "Ridge 2");
    EXPECT_STREQ(again.serialNumber, "SN-777");
    EXPECT_EQ(again.measurementInterval, 60);
    EXPECT_EQ(again.padcHz, 50);
    EXPECT_EQ(ShowFive(again.ports), "0 0 3 3 1");
    // Trait was written back as it was read, so it is compared to the record rather than to a
    // literal.
    EXPECT_EQ(again.trait, record.trait);
    EXPECT_EQ(again.radioMode, 2u);
    EXPECT_EQ(again.radioChannel, 5);
    EXPECT_EQ(again.radioSubchannel, 0x0BEE);
    // Stays at what the logger holds; the write mask above left out the radio version.
    EXPECT_STREQ(again.radioVersion, "1084");
    EXPECT_EQ(again.dataParameter, 7);
    EXPECT_STREQ(again.buildInfo, "B99");
    EXPECT_EQ(ShowAdc(again.adc30Slopes, again.adc30Offsets), "100 1 100 1 100 1 100 1 100 1");
    EXPECT_EQ(ShowAdc(again.adc15Slopes, again.adc15Offsets), "90 9 91 9 92 9 93 9 94 9");
    EXPECT_STREQ(again.apn, "m2m.example");
    EXPECT_STREQ(again.apnUser, "field");
    EXPECT_STREQ(again.apnPassword, "n3w-secret");
    EXPECT_STREQ(again.authKey, "FEDCBA9876543210FEDCBA9876543210");
    EXPECT_STREQ(again.remoteHost, "collector.example.org");
    EXPECT_EQ(again.ipPort, 6001);

    // The log is searched for the old and new password and for leading parts of the old and new
    // keys. This covers both the values read and those written.
    const std::string log = LogText();
    for (const char* secret : {"s3cret-pw", "n3w-secret", "0123456789ABCDEF0123", "FEDCBA9876543210FEDC"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(DeviceSettingsTest, WritingUsesTheIdentityOfTheRecord)
{
    Connected(kKelox202);
    // Starts from the device's own record, so only the two changes below differ from the
    // identified logger.
    LoggerSettings record = device_->Settings();
    // A record captured from a logger without depths.
    record.capabilityMask &= ~kCapDeviceId;
    PutFive(record.depths, "1 2 3 4 5");
    SettingsMask mask = kSettingDepths | kSettingInterval;
    record.measurementInterval = 30;
    // Partial, because only one of the two selected settings was written.
    EXPECT_EQ(device_->DeviceSettings(&record, &mask, kWrite), kDevPartial);
    // Depths drop out of the mask, and only the interval command is sent.
    EXPECT_EQ(mask, kSettingInterval);
    EXPECT_EQ(Writes(), Lines({"set -w 30\r"}));
    // The device takes over the capability mask of the record it was given.
    EXPECT_EQ(device_->Settings().capabilityMask, record.capabilityMask);
}

TEST_F(DeviceSettingsTest, APositionThatCannotBeReadIsNoLongerValid)
{
    Connected(kKelox202);
    LoggerSettings record{};
    SettingsMask mask = kSettingLatitude | kSettingSite;
    ASSERT_EQ(device_->DeviceSettings(&record, &mask, kRead), 1);
    // Both bits must be set first, so the later clearing shows the second read removing them.
    ASSERT_EQ(record.validMask & (kSettingLatitude | kSettingSite), kSettingLatitude | kSettingSite);

    // Neither value can be read: "unset" holds no number and the site is empty.
    SimSettings()["lat"] = "unset";
    SimSettings()["site"] = "";
    mask = kSettingLatitude | kSettingSite;
    // Partial, although neither selected setting was read; the mask returns only the version.
    EXPECT_EQ(device_->DeviceSettings(&record, &mask, kRead), kDevPartial);
    EXPECT_EQ(mask, kSettingVersion);
    // Both bits are cleared, so values from the first read are no longer marked valid.
    EXPECT_EQ(record.validMask & (kSettingLatitude | kSettingSite), 0u);
}

TEST_F(DeviceSettingsTest, AnOldStorvixEndsEverythingAndCopiesNothing)
{
    // Set before connecting, so the "show" during the call reports this version.
    SimLogger(sim_).showVersion = "1.09";
    Connected(kKeloOld);
    LoggerSettings record{};
    // The pattern and the copy below allow a byte-by-byte comparison, proving that nothing is
    // copied into the caller's record.
    std::memset(&record, 0x5A, sizeof record);
    const LoggerSettings before = record;
    SettingsMask mask = kSettingName | kSettingInterval;
    EXPECT_EQ(device_->DeviceSettings(&record, &mask, kRead), kDevUnsupportedDevice);
    // The mask stays as given, unlike other failures, which reduce it.
    EXPECT_EQ(mask, kSettingName | kSettingInterval);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    // Only the identifying "show" is sent before the call gives up.
    EXPECT_EQ(Writes(), Lines({"show\r"}));
    EXPECT_TRUE(LoggedByPort("DeviceSettings: old Storvix model 007 not supported"));
}

TEST_F(DeviceSettingsTest, ArgumentsAreChecked)
{
    Connected(kKelox202);
    LoggerSettings record{};
    SettingsMask mask = kSettingName;
    EXPECT_EQ(device_->DeviceSettings(nullptr, &mask, kRead), kDevMissingArgument);
    EXPECT_EQ(device_->DeviceSettings(&record, nullptr, kRead), kDevMissingArgument);
    // A direction value outside read and write.
    EXPECT_EQ(device_->DeviceSettings(&record, &mask, static_cast<Direction>(2)), kDevBadArgument);
    // None of the three bad calls sends a command.
    EXPECT_TRUE(Writes().empty());
}

}  // namespace
