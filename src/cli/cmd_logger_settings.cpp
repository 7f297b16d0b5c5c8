// orvabsl logger-settings: connects to a data logger, reads a selection of
// its settings and prints them with the keys of the settings file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliSupport.h"
#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"
#include "instrument/ExplainResult.h"
#include "log/OrvaLog.h"
#include "log/DisplayText.h"

namespace {

// Reads "7FFEFFF" or "0x7FFEFFF".
bool ParseMask(const std::string& text, SettingsMask* mask)
{
    // The "0x" prefix is stripped only when digits follow it: "0x" alone stays whole, strtoul
    // stops at 'x', and it is rejected. "0x7FFEFFF" becomes "7FFEFFF", seven digits, well within
    // the eight a 32-bit mask holds.
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    // strtoul itself accepts a leading sign, so "-1" would wrap to a huge value; the explicit sign
    // test rejects it, and *mask is written only after every check passed.
    if (*end != '\0' || digits[0] == '-' || digits[0] == '+') return false;
    *mask = static_cast<SettingsMask>(value);
    return true;
}

// Needs at least five bytes at v; the widest output, "255 255 255 255 255", is 19 characters and
// fits the buffer.
std::string Five(const std::uint8_t* v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u %u %u %u %u", v[0], v[1], v[2], v[3], v[4]);
    return text;
}

std::string Real(double value)
{
    char text[48];
    // The sign is always printed and five decimals kept, so 47.5 reads "+47.50000" and -8.25 reads
    // "-8.25000".
    std::snprintf(text, sizeof text, "%+.5f", value);
    return text;
}

void Line(const char* key, const std::string& value)
{
    // The logger's texts are printed escaped: a line break in a site name
    // would otherwise start a line of its own.
    std::printf("%s=%s\n", key, EscapeControls(value).c_str());
}

// One line per setting read, in the order of the settings file; the
// secrets are never shown.
void PrintSettings(const LoggerSettings& s, SettingsMask read)
{
    // A setting is printed only when its bit is in read, the mask of what the logger actually
    // answered.
    auto has = [read](SettingsMask bit) { return (read & bit) != 0; };
    if (has(kSettingVersion)) {
        // s is const, so the version text is copied into a bounded local buffer and trimmed there.
        char versionText[kDeviceVersionTextSize];
        CopyBounded(versionText, sizeof versionText, s.versionText);
        TrimSpace(versionText);
        Line("version", versionText);
    }
    if (has(kSettingDeviceId)) Line("deviceid", s.deviceId);
    if (has(kSettingName)) Line("name", s.deviceName);
    if (has(kSettingSerialNumber)) Line("sn", s.serialNumber);
    if (has(kSettingTrait)) Line("trait", std::to_string(s.trait));
    if (has(kSettingInterval)) Line("wake", std::to_string(s.measurementInterval));
    if (has(kSettingPadc)) Line("padc", std::to_string(s.padcHz));
    if (has(kSettingPorts)) Line("ports", Five(s.ports));
    if (has(kSettingDepths)) Line("depth", Five(s.depths));
    if (has(kSettingAdc15)) {
        Line("ADC15 slopes", Five(s.adc15Slopes));
        Line("ADC15 offsets", Five(s.adc15Offsets));
    }
    if (has(kSettingAdc30)) {
        Line("ADC30 slopes", Five(s.adc30Slopes));
        Line("ADC30 offsets", Five(s.adc30Offsets));
    }
    if (has(kSettingRadioMode)) Line("rmode", std::to_string(s.radioMode));
    if (has(kSettingRadioChannel)) Line("rch", std::to_string(s.radioChannel));
    if (has(kSettingRadioSubchannel)) Line("rsch", std::to_string(s.radioSubchannel));
    if (has(kSettingRadioVersion)) Line("rver", s.radioVersion);
    if (has(kSettingDataParameter)) Line("data", std::to_string(s.dataParameter));
    if (has(kSettingSite)) Line("site", s.siteName);
    if (has(kSettingLatitude)) Line("lat", Real(s.latitude));
    if (has(kSettingLongitude)) Line("lon", Real(s.longitude));
    if (has(kSettingTimeZone)) Line("timezone", std::to_string(s.timeZone));
    if (has(kSettingReportMode)) Line("report", std::to_string(static_cast<unsigned>(s.reportMode)));
    if (has(kSettingApn)) Line("apn", s.apn);
    if (has(kSettingApnUser)) Line("user", s.apnUser);
    // Only the placeholder is printed, whatever the logger holds.
    if (has(kSettingApnPassword)) Line("passwd", kSecretShown);
    if (has(kSettingHost)) Line("host", s.remoteHost);
    if (has(kSettingAuthKey)) Line("authkey", kSecretShown);
    if (has(kSettingIpPort)) Line("ipport", std::to_string(static_cast<unsigned>(s.ipPort)));
    if (has(kSettingBuildInfo)) Line("OrvaBuild", s.buildInfo);
}

// The keys of the settings, bit by bit, in the order of the settings file.
struct SettingKey {
    // Exactly one setting bit per entry.
    SettingsMask bit;
    // All the printed keys this bit yields, comma-joined as KeysOf shows them; ADC15 and ADC30
    // each cover two lines.
    const char* keys;
};
// KeysOf lists keys in the order of this table, which follows the order PrintSettings prints in.
constexpr SettingKey kSettingKeys[] = {
    {kSettingVersion, "version"},
    {kSettingDeviceId, "deviceid"},
    {kSettingName, "name"},
    {kSettingSerialNumber, "sn"},
    {kSettingTrait, "trait"},
    {kSettingInterval, "wake"},
    {kSettingPadc, "padc"},
    {kSettingPorts, "ports"},
    {kSettingDepths, "depth"},
    {kSettingAdc15, "ADC15 slopes, ADC15 offsets"},
    {kSettingAdc30, "ADC30 slopes, ADC30 offsets"},
    {kSettingRadioMode, "rmode"},
    {kSettingRadioChannel, "rch"},
    {kSettingRadioSubchannel, "rsch"},
    {kSettingRadioVersion, "rver"},
    {kSettingDataParameter, "data"},
    {kSettingSite, "site"},
    {kSettingLatitude, "lat"},
    {kSettingLongitude, "lon"},
    {kSettingTimeZone, "timezone"},
    {kSettingReportMode, "report"},
    {kSettingApn, "apn"},
    {kSettingApnUser, "user"},
    {kSettingApnPassword, "passwd"},
    {kSettingHost, "host"},
    {kSettingAuthKey, "authkey"},
    {kSettingIpPort, "ipport"},
    {kSettingBuildInfo, "OrvaBuild"},
};

// The keys of the settings in mask, joined with ", "; a bit that names no
// setting is shown as a number.
std::string KeysOf(SettingsMask mask)
{
    std::string keys;
    auto add = [&keys](const std::string& key) { keys += (keys.empty() ? "" : ", ") + key; };
    for (const SettingKey& setting : kSettingKeys) {
        if ((mask & setting.bit) != 0) add(setting.keys);
        // Each known bit is cleared whether set or not, so what remains after the loop is exactly
        // the bits no entry names.
        mask &= ~setting.bit;
    }
    // Any leftover bits are shown together as one eight-digit hex number after the named keys.
    if (mask != 0) {
        char other[16];
        std::snprintf(other, sizeof other, "0x%08X", static_cast<unsigned>(mask));
        add(other);
    }
    return keys;
}

// Why the reading ended short of the selection, and what of it is missing.
std::string ReadingFailure(int code, SettingsMask missing)
{
    // Empty when nothing selected is missing.
    const std::string notRead = missing ? "selected but not read: " + KeysOf(missing) : std::string();
    // A partial reading with known gaps needs no general reason: the list alone says what was not
    // read.
    if (code == kDevPartial && missing) return notRead;
    std::string why;
    switch (code) {
        case kDevPartial:
            why = "some of the settings could not be read";
            break;
        case kDevUnsupportedDevice:
            why = "the logger's firmware is too old to be read";
            break;
        default:
            why = ExplainResult(code, ResultOrigin::DeviceProtocol);
    }
    // E.g. an unsupported logger with name and serial selected gives "the logger's firmware is too
    // old to be read; selected but not read: name, sn".
    return missing ? why + "; " + notRead : why;
}

int RunLoggerSettings(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"logger-settings", RunLoggerSettings});

int RunLoggerSettings(const CliArgs& args)
{
    // No default port here: the logger to read must be named, and the name is checked before any
    // log is opened.
    const std::string port = args.Get("--port");
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));
    // Without --mask the common selection is read; a malformed --mask fails before connecting.
    SettingsMask selection = kSettingsCommonSelection;
    if (args.Has("--mask") && !ParseMask(args.Get("--mask"), &selection))
        return CliFail(kResultBadArgument, "--mask takes a hexadecimal number of at most eight digits");

    std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    QUORIN_Protocol device(log.get());

    int result = ConnectOnPort(device, port);
    if (result < 0)
        return CliFail(port, result, CliExplainOnChannel(device, result, ResultOrigin::DeviceProtocol));

    LoggerSettings settings{};
    // Passed in as the selection; afterwards the code treats it as the bits actually read.
    SettingsMask mask = selection;
    result = device.DeviceSettings(&settings, &mask, Direction::Read);
    // The result code and mask are printed before the settings, even when the reading failed, so a
    // partial reading is still shown.
    std::printf("result: %d\n", result);
    // The record is copied out only when the reading got that far.
    if (result == kDevUnsupportedDevice) mask = 0;
    std::printf("mask: 0x%08X\n", static_cast<unsigned>(mask));
    PrintSettings(settings, mask);
    // Flushed so the printed lines are out before the disconnect and any failure report.
    std::fflush(stdout);
    device.DisconnectDevice();
    // Only a positive result counts as success.
    if (result > 0) return 0;
    // Name what the operator asked for and did not get.
    const SettingsMask missing = selection & ~mask;
    return CliFail(port, result, ReadingFailure(result, missing));
}

}  // namespace
