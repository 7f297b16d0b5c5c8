// The settings of a simulated data logger: every "get -X" and "set -X" of
// the logger settings, answered as the logger's firmware would. Which
// settings a logger has follows from its kind and firmware version (the
// table of firmware features below); the network settings also need a
// cellular modem, the radio settings a radio module.
#include "SimLoggerSettings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimLogger.h"
#include "SimKinds.h"

namespace {

// The shape of value that Accept checks for each setting and the text it stores for it.
enum class Form {
    Text,         // a text of at most maxLength printable characters
    Key,          // 32 hexadecimal digits
    Number,       // a whole number
    NonNegative,  // a whole number, 0 or more
    Byte,         // a whole number from 0 to 255
    Five,         // five numbers from 0 to 255
    Real,         // a real number; "set" without one stores 0
    Adc,          // five slope and offset pairs and their checksum
};

// What a logger's firmware can do beyond the settings every logger has.
enum Feature : unsigned {
    // Single bits, combined into a firmware's feature word by the FeatureStep entries below.
    kInterval = 0x1,        // measurement interval and PADC
    kPorts = 0x2,           // the sensor ports
    kTrait = 0x4,           // answers its trait
    kRadioMode = 0x8,       // the radio mode
    kRadioChannel = 0x10,   // reads and writes the radio module's parameters
    kAdcCal = 0x20,         // the ADC calibration tables
    kDataParameter = 0x40,  // the data parameter
    kBuildInfo = 0x80,      // the build information
    kDeviceId = 0x100,      // device ID, report mode, depths, site, time zone
    kPosition = 0x200,      // latitude and longitude
};

// The features of each logger's new firmware, by the version that brought
// them (0: every version).
struct FeatureStep {
    // A version below this gets none of this step's features.
    int fromVersion;
    unsigned features;
};
struct LoggerFirmware {
    int kind;
    // Unused steps are zero-initialised and skipped by Features, because their features are 0.
    FeatureStep steps[6];
};
// The steps add up: each step at or below the firmware's version contributes its bits. A Kelox at
// version 114 has interval, ports, radio mode and channel, trait, ADC calibration, data parameter
// and build info, but not the device ID, which needs version 200.
const LoggerFirmware kFirmware[] = {
    {kSimKelo, {{0, kInterval | kRadioMode | kRadioChannel}}},
    {kSimKelob, {{0, kInterval | kPorts}, {204, kBuildInfo}}},
    {kSimKelox,
     {{0, kInterval | kPorts | kRadioMode | kRadioChannel},
      {108, kTrait},
      {114, kAdcCal | kDataParameter | kBuildInfo},
      {200, kDeviceId},
      {202, kPosition}}},
    {kSimPellora, {{0, kRadioChannel}, {109, kDataParameter}}},
    // A Telvo always works in radio mode 16: it has no radio mode to set.
    {kSimTelvo,
     {{0, kInterval | kPorts | kTrait | kRadioChannel | kAdcCal | kDataParameter | kDeviceId | kPosition}}},
    {kSimGorvik,
     {{0, kInterval | kPorts | kTrait | kRadioMode | kAdcCal | kDataParameter | kDeviceId | kPosition}}},
};

struct Setting {
    const char* word;
    // A setting is known when the firmware has any of these bits.
    unsigned needs;  // features; 0: every logger with new firmware
    bool oldFirmwareToo;   // old firmware has it as well
    bool cellular;         // needs the cellular modem
    Form form;
    unsigned maxLength;
    const char* value;  // the default
};

// Lookup goes in this order, and the first match wins. A null default (trait) keeps no stored
// value; the trait is computed from what is fitted.
const Setting kSettings[] = {
    {"devid", kDeviceId, false, false, Form::Text, 8, "00A1B2C3"},
    {"report", kDeviceId, false, false, Form::Number, 0, "1"},
    {"depth", kDeviceId, false, false, Form::Five, 0, "10 20 30 40 50"},
    {"lat", kPosition, false, false, Form::Real, 0, "+46.73120"},
    {"long", kPosition, false, false, Form::Real, 0, "-117.17960"},
    {"tz", kDeviceId, false, false, Form::Number, 0, "-28"},
    {"site", kDeviceId, false, false, Form::Text, 25, "North Field Station"},
    {"sn", 0, false, false, Form::Text, 15, "SN-20391"},
    {"w", kInterval, true, false, Form::NonNegative, 0, "15"},
    {"padc", kInterval, false, false, Form::NonNegative, 0, "60"},
    {"ports", kPorts, false, false, Form::Five, 0, "1 2 0 4 0"},
    {"trait", kTrait, false, false, Form::Byte, 0, nullptr},  // from what is fitted
    {"r", kRadioMode, true, false, Form::NonNegative, 0, "0"},
    {"data", kDataParameter, false, false, Form::Number, 0, "3"},
    {"build", kBuildInfo, false, false, Form::Text, 16, "B1234-rel"},
    {"adc30", kAdcCal, false, false, Form::Adc, 0, "128 10 129 11 130 12 131 13 132 14"},
    {"adc15", kAdcCal, false, false, Form::Adc, 0, "120 20 121 21 122 22 123 23 124 24"},
    {"apn", 0, false, true, Form::Text, 35, "internet.example"},
    {"user", 0, false, true, Form::Text, 35, "orva"},
    {"passwd", 0, false, true, Form::Text, 35, "s3cret-pw"},
    {"authkey", 0, false, true, Form::Key, 32, "0123456789ABCDEF0123456789ABCDEF"},
    {"host", 0, false, true, Form::Text, 63, "data.example.net"},
    {"ipport", 0, false, true, Form::NonNegative, 0, "5020"},
};

// Bits subtracted from 255 to form the trait. With a radio fitted and a Kelox with a cellular
// modem, the trait is 255 - 9 = 246.
constexpr int kOptionRadio = 0x01;
constexpr int kOptionCellularModem = 0x08;

// The option word of a "get -X ..." or "set -X ..." line: X.
std::string OptionWord(const std::string& line)
{
    // Takes the text from the first '-' up to the next space. For example, "set -adc30 1 2 ..."
    // gives "adc30". A line with no dash, such as "hertz", gives an empty word.
    const std::size_t dash = line.find('-');
    if (dash == std::string::npos) return {};
    const std::size_t end = line.find(' ', dash);
    return line.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1);
}

// Returns null for a word that is not in kSettings.
const Setting* FindSetting(const std::string& word)
{
    for (const Setting& setting : kSettings)
        if (word == setting.word) return &setting;
    return nullptr;
}

// The features of the logger's firmware. Old firmware has those of its
// settings that say so (Setting::oldFirmwareToo) and nothing more.
unsigned Features(const SimInstrument& sim)
{
    // Old firmware has a fixed set of features whatever its version: the interval and the radio
    // mode, matching the settings marked oldFirmwareToo.
    if (sim.Config().oldFirmware) return kInterval | kRadioMode;
    const int version = SimVersionNumber(sim.VersionText());
    unsigned features = 0;
    for (const LoggerFirmware& firmware : kFirmware)
        if (firmware.kind == sim.Config().kind)
            for (const FeatureStep& step : firmware.steps)
                if (step.features != 0 && version >= step.fromVersion) features |= step.features;
    return features;
}

// The trait the logger reports: 255 minus its option bits.
int Trait(SimInstrument& sim)
{
    SimLoggerModel& logger = SimLogger(sim);
    const auto stored = logger.settings.find("trait");
    // A stored "set -trait" value overrides the trait computed from the fitted parts.
    if (stored != logger.settings.end()) return std::atoi(stored->second.c_str());
    int options = 0;
    if (sim.Model<SimRadmoModel>().fitted) options |= kOptionRadio;
    if (sim.Config().kind == kSimKelox && sim.Model<SimLoggerSettingsModel>().cellularModem)
        options |= kOptionCellularModem;
    return 255 - options;
}

bool HasCellularModem(SimInstrument& sim)
{
    // Read back from the trait, so a stored trait can add or remove the modem. Only a Kelox ever
    // has one.
    return sim.Config().kind == kSimKelox && ((255 - Trait(sim)) & kOptionCellularModem);
}

// The checks run in order: logger at all, old-firmware support, firmware features, then the
// cellular modem. The first failure makes the setting unknown, and the command is refused.
bool Knows(SimInstrument& sim, const Setting& setting)
{
    if (!SimIsLogger(sim)) return false;
    if (sim.Config().oldFirmware && !setting.oldFirmwareToo) return false;
    if (setting.needs && !(Features(sim) & setting.needs)) return false;
    if (setting.cellular && !HasCellularModem(sim)) return false;
    return true;
}

bool ParseLong(const std::string& text, long* value)
{
    // An empty text is refused. The number must use the whole text, so "12a" fails, while "+5"
    // reads as 5.
    if (text.empty()) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    *value = parsed;
    return true;
}

// Reads whole numbers separated by blanks; false when anything else is there.
bool ParseNumbers(const std::string& text, std::vector<long>* numbers)
{
    // Only spaces separate the numbers. An empty or all-blank text succeeds with no numbers. Text
    // such as "1 2x" fails once strtol reads nothing at "x".
    numbers->clear();
    const char* p = text.c_str();
    for (;;) {
        while (*p == ' ')
            ++p;
        if (*p == '\0') return true;
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p) return false;
        numbers->push_back(value);
        p = end;
    }
}

// Joins the numbers with single spaces, with no leading or trailing blank.
std::string Join(const std::vector<long>& numbers)
{
    std::string text;
    for (const long n : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

bool AllBytes(const std::vector<long>& numbers)
{
    for (const long n : numbers)
        if (n < 0 || n > 255) return false;
    return true;
}

// The sum modulo 256. The default adc30 table sums to 710, so its checksum is 198.
long Checksum(const std::vector<long>& values)
{
    long sum = 0;
    for (const long v : values)
        sum += v;
    return sum % 256;
}

SimReply AnswerValue(const std::string& value)
{
    return value.empty() ? SimReply::Empty() : SimReply::Text(value);
}

// The short ADC form answers only the first slope and offset pair. The appended checksum is
// shifted by adcChecksumError to model a corrupt answer.
SimReply GetAdc(SimInstrument& sim, const std::string& stored)
{
    std::vector<long> values;
    ParseNumbers(stored, &values);
    if (sim.Model<SimLoggerSettingsModel>().shortAdcForm) values.resize(2);
    values.push_back((Checksum(values) + sim.Model<SimLoggerSettingsModel>().adcChecksumError) % 256);
    return SimReply::Text(Join(values));
}

// The host sends 11 bytes (3 in the short form), the last being the checksum of the rest. In the
// short form only the first pair is replaced, and the stored table keeps its other pairs. This
// needs *stored to hold at least two numbers, which the defaults from SimLoggerSettings provide.
bool SetAdc(SimInstrument& sim, const std::string& args, std::string* stored)
{
    std::vector<long> numbers;
    const bool shortForm = sim.Model<SimLoggerSettingsModel>().shortAdcForm;
    if (!ParseNumbers(args, &numbers) || numbers.size() != (shortForm ? 3u : 11u) || !AllBytes(numbers)) return false;
    const long checksum = numbers.back();
    numbers.pop_back();
    if (Checksum(numbers) != checksum) return false;
    if (shortForm) {
        std::vector<long> values;
        ParseNumbers(*stored, &values);
        values[0] = numbers[0];
        values[1] = numbers[1];
        numbers = values;
    }
    *stored = Join(numbers);
    return true;
}

bool Printable(const std::string& text)
{
    // Rejects control characters and DEL. Bytes above 127 pass.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127) return false;
    return true;
}

// Checks a value for a setting and gives the text to keep.
bool Accept(SimInstrument& sim, const Setting& setting, const std::string& args, std::string* stored)
{
    // *stored is written only when the value is accepted. Numbers are stored in their normalised
    // form, so "007" is kept as "7".
    long number = 0;
    std::vector<long> numbers;
    switch (setting.form) {
        case Form::Text:
            if (args.size() > setting.maxLength || !Printable(args)) return false;
            *stored = args;
            return true;
        case Form::Key:
            if (args.size() != setting.maxLength) return false;
            for (const char c : args)
                if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            *stored = args;
            return true;
        case Form::Number:
        case Form::NonNegative:
        case Form::Byte:
            if (!ParseLong(args, &number)) return false;
            if (setting.form != Form::Number && number < 0) return false;
            if (setting.form == Form::Byte && number > 255) return false;
            *stored = std::to_string(number);
            return true;
        case Form::Five:
            if (!ParseNumbers(args, &numbers) || numbers.size() != 5 || !AllBytes(numbers)) return false;
            *stored = Join(numbers);
            return true;
        case Form::Real: {
            double value = 0.0;
            // An empty value stores zero. Any value is kept with a sign and five decimals:
            // "46.7312" is stored as "+46.73120".
            if (!args.empty()) {
                char* end = nullptr;
                value = std::strtod(args.c_str(), &end);
                if (*end != '\0') return false;
            }
            char text[32];
            std::snprintf(text, sizeof text, "%+.5f", value);
            *stored = text;
            return true;
        }
        case Form::Adc:
            return SetAdc(sim, args, stored);
    }
    return false;
}

// A setting named in silentOnce gets no answer at all until WatchLines clears the set.
bool Silent(SimInstrument& sim, const std::string& word)
{
    return sim.Model<SimLoggerSettingsModel>().silentOnce.count(word) != 0;
}

SimReply GetSetting(SimInstrument& sim, const SimCommandLine& line)
{
    const std::string word = OptionWord(line.text);
    // "teakey" is a read-only alias of "authkey"; there is no "set -teakey".
    const Setting* setting = FindSetting(word == "teakey" ? "authkey" : word);
    if (!setting || !Knows(sim, *setting)) return SimReply::Refused();
    if (Silent(sim, setting->word)) return SimReply::Nothing();
    // The defaults must be in place before the value is read. Otherwise operator[] would add an
    // empty value and the answer would be Empty.
    SimLoggerSettings(sim);
    // Only the trait has the Byte form, so it is answered from Trait rather than from the stored
    // text.
    if (setting->form == Form::Byte) return SimReply::Text(std::to_string(Trait(sim)));
    const std::string& value = SimLogger(sim).settings[setting->word];
    if (setting->form == Form::Adc) return GetAdc(sim, value);
    return AnswerValue(value);
}

SimReply SetSetting(SimInstrument& sim, const SimCommandLine& line)
{
    const Setting* setting = FindSetting(OptionWord(line.text));
    if (!setting || !Knows(sim, *setting)) return SimReply::Refused();
    if (Silent(sim, setting->word)) return SimReply::Nothing();
    SimLoggerSettings(sim);
    std::map<std::string, std::string>& settings = SimLogger(sim).settings;
    const auto known = settings.find(setting->word);
    // Accept starts from the current value, which the short ADC form merges into. On refusal the
    // stored setting is left unchanged.
    std::string accepted = known == settings.end() ? std::string() : known->second;
    if (!Accept(sim, *setting, line.args, &accepted)) return SimReply::Refused();
    settings[setting->word] = accepted;
    return SimConfirm(sim);
}

// Old firmware's names for the PADC value: "hertz" and "set -p".
SimReply Hertz(SimInstrument& sim, const SimCommandLine&)
{
    // Only old firmware knows these names. Both share the "padc" value with "get -padc", and
    // silence on "padc" covers them too.
    if (!SimIsLogger(sim) || !sim.Config().oldFirmware) return SimReply::Refused();
    if (Silent(sim, "padc")) return SimReply::Nothing();
    SimLoggerSettings(sim);
    return AnswerValue(SimLogger(sim).settings["padc"]);
}

SimReply SetHertz(SimInstrument& sim, const SimCommandLine& line)
{
    if (!SimIsLogger(sim) || !sim.Config().oldFirmware) return SimReply::Refused();
    if (Silent(sim, "padc")) return SimReply::Nothing();
    SimLoggerSettings(sim);
    long value = 0;
    if (!ParseLong(line.args, &value) || value < 0) return SimReply::Refused();
    SimLogger(sim).settings["padc"] = std::to_string(value);
    return SimConfirm(sim);
}

// The radio module's parameters, which new firmware reads and writes
// itself.
bool KnowsRadio(SimInstrument& sim)
{
    // Only new firmware whose kind has kRadioChannel reads and writes the module's parameters.
    return SimIsLogger(sim) && !sim.Config().oldFirmware && (Features(sim) & kRadioChannel);
}

// Uppercase hexadecimal without leading zeros: the default subchannel 0x1A2B is answered "1A2B"
// and channel 3 is answered "3".
std::string Hex(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

SimReply GetRadio(SimInstrument& sim, const SimCommandLine& line)
{
    const std::string word = OptionWord(line.text);
    if (!KnowsRadio(sim)) return SimReply::Refused();
    if (Silent(sim, word)) return SimReply::Nothing();
    SimRadmoModel& radio = sim.Model<SimRadmoModel>();
    if (!radio.fitted) return SimReply::Text("No Radio");
    if (word == "rver") return SimReply::Text(radio.rver);
    // Any word other than "rver" and "rch" reaches here only as "rsch".
    return SimReply::Text(Hex(word == "rch" ? radio.rch : radio.rsch));
}

SimReply SetRadio(SimInstrument& sim, const SimCommandLine& line)
{
    const std::string word = OptionWord(line.text);
    if (!KnowsRadio(sim)) return SimReply::Refused();
    if (Silent(sim, word)) return SimReply::Nothing();
    SimRadmoModel& radio = sim.Model<SimRadmoModel>();
    if (!radio.fitted) return SimReply::Text("No Radio");
    char* end = nullptr;
    const unsigned long value = std::strtoul(line.args.c_str(), &end, 16);
    // The value is hexadecimal: the channel runs from 0 to 6 and the subchannel from 0 to FFFF.
    // Both the live and the stored module values change, as if ATWR followed.
    if (line.args.empty() || *end != '\0' || value > (word == "rch" ? 6ul : 0xFFFFul)) return SimReply::Refused();
    (word == "rch" ? radio.rch : radio.rsch) = static_cast<int>(value);
    (word == "rch" ? radio.storedRch : radio.storedRsch) = static_cast<int>(value);
    // A Kelo confirms for itself and for its module.
    return sim.Config().kind == kSimKelo ? SimReply::Text("OK\r\rOK") : SimReply::Ok();
}

// Sees every command line before the interpreter: a line that is not a
// command of a silent setting wakes the logger up again.
bool WatchLines(SimInstrument& sim, char byte)
{
    // A line that names none of the silent settings clears all of them at its carriage return. Old
    // firmware's "set -p" and "hertz" count as "padc" here. Always returning false leaves every
    // byte to the interpreter.
    if (!SimIsLogger(sim)) return false;
    SimLoggerSettingsModel& model = sim.Model<SimLoggerSettingsModel>();
    if (byte == '\r') {
        if (!model.silentOnce.empty()) {
            std::string word = OptionWord(model.line);
            if (word == "p" || model.line.rfind("hertz", 0) == 0) word = "padc";
            if (!model.silentOnce.count(word)) model.silentOnce.clear();
        }
        model.line.clear();
    } else if (byte != '\n' && model.line.size() < 64) {
        model.line += byte;
    }
    return false;
}

const SimCommand kCommands[] = {
    {"get -devid", GetSetting},  {"set -devid", SetSetting},   {"get -report", GetSetting},
    {"set -report", SetSetting}, {"get -depth", GetSetting},   {"set -depth", SetSetting},
    {"get -lat", GetSetting},    {"set -lat", SetSetting},     {"get -long", GetSetting},
    {"set -long", SetSetting},   {"get -tz", GetSetting},      {"set -tz", SetSetting},
    {"get -site", GetSetting},   {"set -site", SetSetting},    {"get -sn", GetSetting},
    {"set -sn", SetSetting},     {"get -w", GetSetting},       {"set -w", SetSetting},
    {"get -padc", GetSetting},   {"set -padc", SetSetting},    {"hertz", Hertz},
    {"set -p", SetHertz},        {"get -ports", GetSetting},   {"set -ports", SetSetting},
    {"get -trait", GetSetting},  {"set -trait", SetSetting},   {"get -r", GetSetting},
    {"set -r", SetSetting},      {"get -rch", GetRadio},       {"set -rch", SetRadio},
    {"get -rsch", GetRadio},     {"set -rsch", SetRadio},      {"get -rver", GetRadio},
    {"get -data", GetSetting},   {"set -data", SetSetting},    {"get -build", GetSetting},
    {"set -build", SetSetting},  {"get -adc30", GetSetting},   {"set -adc30", SetSetting},
    {"get -adc15", GetSetting},  {"set -adc15", SetSetting},   {"get -apn", GetSetting},
    {"set -apn", SetSetting},    {"get -user", GetSetting},    {"set -user", SetSetting},
    {"get -passwd", GetSetting}, {"set -passwd", SetSetting},  {"get -authkey", GetSetting},
    {"get -teakey", GetSetting}, {"set -authkey", SetSetting}, {"get -host", GetSetting},
    {"set -host", SetSetting},   {"get -ipport", GetSetting},  {"set -ipport", SetSetting},
};

}  // namespace

// Fills every default that is not yet present and never overwrites one. The trait is left out
// because it has no default.
SimLoggerSettingsModel& SimLoggerSettings(SimInstrument& sim)
{
    SimLoggerModel& logger = SimLogger(sim);
    for (const Setting& setting : kSettings)
        if (setting.value) logger.settings.try_emplace(setting.word, setting.value);
    return sim.Model<SimLoggerSettingsModel>();
}

SimCommandSet SimLoggerSettingsCommands()
{
    return {kCommands, WatchLines, SimIsLogger};
}

// True for "i" and every word in kSettings, whatever the kind or firmware.
bool SimLoggerKeeps(const std::string& word)
{
    return word == "i" || FindSetting(word) != nullptr;
}

std::map<std::string, std::string> SimLoggerOwnSettings(SimInstrument& sim)
{
    // Keeps the name and only the settings this logger knows, so unknown preset keys are dropped.
    // The trait is added from Trait, whether computed or stored.
    SimLoggerSettings(sim);
    std::map<std::string, std::string> own;
    for (const auto& [word, value] : SimLogger(sim).settings) {
        const Setting* setting = FindSetting(word);
        if (word == "i" || (setting && Knows(sim, *setting))) own[word] = value;
    }
    if (const Setting* trait = FindSetting("trait"); trait && Knows(sim, *trait))
        own["trait"] = std::to_string(Trait(sim));
    return own;
}
