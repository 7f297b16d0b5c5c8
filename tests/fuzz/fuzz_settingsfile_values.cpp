// libFuzzer target for the settings file reader with hostile values: the
// input's bytes, cut at each 0xFF, become the values of a reader's (first
// byte even) or a logger's (odd) settings file, one a key in the order an
// update writes them, so that carriage returns, line feeds, NULs, quotes,
// escape sequences and bidirectional overrides land inside values. The file
// is read as ReadInfoFile does. Every text field must stay terminated; a
// field holding a line break must be refused by the device protocol's
// guard before any command is built with it; and every field shown to the
// operator escaped must show no control character.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DisplayChecks.h"
#include "FuzzSupport.h"
#include "SettingsFileChecks.h"
#include "device/CommandValue.h"
#include "instrument/InstrumentKind.h"
#include "instrument/SettingsFile.h"
#include "log/DisplayText.h"

namespace {

const char* const kReaderKeys[] = {"type", "name", "sn",  "lang",  "OrvaBuild", "contr", "config", "fvals",
                                   "uvals", "units", "adc", "adccal", "calprefs", "PCUnits", "sample", "usage",
                                   "adc15", "adc30", "location", "chai", "extCal", "tadj", "tau", "hadj",
                                   "cal00", "cal01", "cal02"};
const char* const kLoggerKeys[] = {"type", "deviceid", "name", "sn",   "trait", "wake",   "padc",   "ports",
                                   "depth", "rmode", "rch", "rsch", "data", "site", "lat", "lon", "timezone",
                                   "report", "apn", "user", "passwd", "host", "authkey", "ipport", "OrvaBuild"};

// A text the instrument would be sent: it must never carry a line break on.
void CheckField(const char* field)
{
    const std::string value = field;
    const std::string command = "set -x " + value + "\r";
    if (value.find_first_of("\r\n") != std::string::npos) Check(CommandHoldsControlCharacter(command));
    Check(CommandHoldsControlCharacter(command) == (FirstControlCharacter(value) != std::string::npos));
    Check(CommandValueProblem("field", value).empty() == (FirstControlCharacter(value) == std::string::npos));
    CheckNothingHiddenShown(EscapeControls(value));
}

template <std::size_t N>
void CheckFields(const char (&field)[N])
{
    CheckField(field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool logger = (data[0] & 1) != 0;
    std::vector<std::string> values;
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) {
            values.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    values.push_back(current);

    std::string text = kSettingsFileHeader;
    const char* const* keys = logger ? kLoggerKeys : kReaderKeys;
    const std::size_t keyCount = logger ? sizeof kLoggerKeys / sizeof *kLoggerKeys
                                        : sizeof kReaderKeys / sizeof *kReaderKeys;
    for (std::size_t k = 0; k < keyCount; ++k) {
        // The type stays the kind's own unless the input gives one.
        const std::string value = k < values.size() ? values[k] : "";
        text += std::string(keys[k]) + "=\"" + (k == 0 && value.empty() ? (logger ? "Kelox" : "TX") : value) + "\"\r\n";
    }
    FuzzText file(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    static LoggerSettings loggerSettings;
    static InstrumentSettings settings;
    static SensorFileFields sensor;
    std::memset(&loggerSettings, 0, sizeof loggerSettings);
    std::memset(&settings, 0, sizeof settings);
    std::memset(&sensor, 0, sizeof sensor);
    RecordList users;
    RecordList equations;
    const SettingsFileRecords records{&loggerSettings, &settings, &users, &equations, &sensor};
    std::uint32_t selection = 0;
    const int kind = logger ? KELOX : TALLIX;
    const int result = ReadSettingsText(kind, 173, file.get(), records, &selection, nullptr);
    Check(result == 1 || result == kFileWrongType || result == kResultNoMemory || result == kResultBadArgument);
    CheckInstrumentSettings(settings);
    CheckLoggerSettings(loggerSettings);
    CheckRecords(users);
    CheckRecords(equations);

    for (const char* field : {settings.sn, settings.name, settings.location, settings.build, settings.config,
                              settings.calprefs, settings.pcUnits, settings.sample, settings.chai, settings.fvals,
                              settings.uvals, settings.adc, settings.adccal, settings.adc15, settings.adc30,
                              settings.extCal, settings.tadj, settings.hadj, settings.usage})
        CheckField(field);
    for (const auto& entry : settings.cal) CheckFields(entry);
    for (const char* field : {loggerSettings.deviceId, loggerSettings.deviceName, loggerSettings.serialNumber,
                              loggerSettings.buildInfo, loggerSettings.siteName, loggerSettings.apn,
                              loggerSettings.apnUser, loggerSettings.apnPassword, loggerSettings.authKey,
                              loggerSettings.remoteHost})
        CheckField(field);
    return 0;
}
