/*
 * Decides which restored settings came back different from what was written.
 * InstrumentSettingValues and LoggerSettingValues flatten a settings block into named text values
 * for the bits of a selection. DifferingSettings pairs the sent list with the read-back list by
 * name, and SameSettingValue compares each pair. The comparison is first as whole text, then field
 * by field, with decimal numbers equal within a small relative tolerance. The value builders also
 * serve, on empty blocks, to turn bits into setting names.
 */
#include "instrument/RestoreCheck.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/DeviceRecords.h"
#include "device/SettingsParsing.h"
#include "instrument/InstrumentSettings.h"
#include "instrument/SettingsFile.h"

namespace {

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text) {
        // Runs of separators give no empty fields, so "1.0,  2" splits into "1.0" and "2".
        if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    return fields;
}

// The field as a number, when the whole of it is one.
bool AsNumber(const std::string& field, double* value)
{
    // Decimal numbers only: a hexadecimal or "inf" text is compared as text.
    if (field.empty() || field.find_first_not_of("+-0123456789.eE") != std::string::npos) return false;
    // errno is cleared so that only an ERANGE from this strtod counts. Requiring end to reach the
    // terminator rejects texts such as "1e" or "1-2", which pass the character filter but parse
    // only in part.
    errno = 0;
    char* end = nullptr;
    *value = std::strtod(field.c_str(), &end);
    return end && *end == '\0' && errno == 0 && std::isfinite(*value);
}

bool SameField(const std::string& sent, const std::string& read)
{
    if (sent == read) return true;
    double a = 0;
    double b = 0;
    if (!AsNumber(sent, &a) || !AsNumber(read, &b)) return false;
    // The instrument keeps its own number of decimals: equal to within the
    // last decimal either of them shows.
    const double scale = std::fmax(std::fabs(a), std::fabs(b));
    // The tolerance is 1e-9 of the larger magnitude, and never less than 1e-9 absolute. "1000" and
    // "1000.0000005" differ by 5e-7, which is within 1e-6, so they are equal; "+5" and "5" both
    // parse to 5.
    return std::fabs(a - b) <= 1e-9 * (scale > 1 ? scale : 1);
}

std::string Bytes(const std::uint8_t* bytes, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + std::to_string(bytes[i]);
    return text;
}

std::string Real(double value)
{
    char text[40];
    // Six decimals: a latitude of 12.3456789 becomes "12.345679" both sent and read, so finer
    // digits are never compared.
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

}  // namespace

bool SameSettingValue(const std::string& sent, const std::string& read)
{
    if (sent == read) return true;
    const std::vector<std::string> a = Fields(sent);
    const std::vector<std::string> b = Fields(read);
    // A different number of fields fails at once; otherwise SameField decides pair by pair in
    // order.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameField(a[i], b[i])) return false;
    return true;
}

std::vector<SettingValue> InstrumentSettingValues(const InstrumentSettings& s, std::uint32_t selection)
{
    std::vector<SettingValue> values;
    // Entries follow the order of the add calls below, not the order of the bits.
    auto add = [&](std::uint32_t bit, const char* name, const std::string& value) {
        if (selection & bit) values.push_back({name, value});
    };
    add(kSelName, "name", s.name);
    add(kSelSerialNumber, "sn", s.sn);
    add(kSelLang, "lang", std::to_string(s.lang));
    add(kSelContr, "contr", std::to_string(s.contr));
    add(kSelFvals, "fvals", s.fvals);
    add(kSelUvals, "uvals", s.uvals);
    add(kSelUnits, "units", std::to_string(s.units));
    add(kSelAdc, "adc", s.adc);
    add(kSelInt, "int", std::to_string(s.int_));
    add(kSelAdccal, "adccal", s.adccal);
    add(kSelConfig, "config", s.config);
    add(kSelWtoffset, "wtoffset", s.wtoffset);
    add(kSelP1offset, "p1offset", s.p1offset);
    add(kSelAuto, "auto", s.auto_);
    add(kSelUsage, "usage", s.usage);
    add(kSelWtfactory, "wtfactory", s.wtfactory);
    add(kSelAdc15, "adc15", s.adc15);
    add(kSelAdc30, "adc30", s.adc30);
    // sample and calprefs are listed only when non-empty, so an empty block gives no entry for
    // them.
    if (s.sample[0] != '\0') add(kSelSample, "sample", s.sample);
    // The "p" entry carries fvals, the field the "get -p" read stores into.
    add(kSelP, "p", s.fvals);
    // Kind 16 keeps its calibration preferences with the "p" values.
    if (s.calprefs[0] != '\0') add(kSelP, "calprefs", s.calprefs);
    add(kSelPcUnits, "PCUnits", s.pcUnits);
    add(kSelLocation, "location", s.location);
    add(kSelChai, "chai", s.chai);
    add(kSelExtCal, "extCal", s.extCal);
    add(kSelTadj, "tadj", s.tadj);
    add(kSelTauHadj, "hadj", s.hadj);
    // One bit gives two entries, "hadj" then "tau".
    add(kSelTauHadj, "tau", std::to_string(s.tau));
    add(kSelSys, "sys", s.sys);
    // Either calibration bit lists the entries. Blank ones are skipped, and names run cal00, cal01
    // and so on by index.
    if (selection & (kSelCalibration | kSelCalibrationGroup)) {
        for (int i = 0; i < kCalibrationEntries; ++i) {
            if (s.cal[i][0] == '\0') continue;
            char name[16];
            std::snprintf(name, sizeof name, "cal%02d", i);
            values.push_back({name, s.cal[i]});
        }
    }
    return values;
}

std::vector<SettingValue> LoggerSettingValues(const LoggerSettings& l, std::uint32_t selection)
{
    std::vector<SettingValue> values;
    auto add = [&](std::uint32_t bit, const char* name, const std::string& value) {
        if (selection & bit) values.push_back({name, value});
    };
    add(kSettingName, "name", l.deviceName);
    add(kSettingSerialNumber, "sn", l.serialNumber);
    add(kSettingDeviceId, "deviceid", l.deviceId);
    add(kSettingTrait, "trait", std::to_string(l.trait));
    add(kSettingInterval, "wake", std::to_string(l.measurementInterval));
    add(kSettingPorts, "ports", Bytes(l.ports, kLoggerChannels));
    add(kSettingPadc, "padc", std::to_string(l.padcHz));
    add(kSettingDataParameter, "data", std::to_string(l.dataParameter));
    add(kSettingRadioMode, "rmode", std::to_string(l.radioMode));
    add(kSettingRadioChannel, "rch", std::to_string(l.radioChannel));
    add(kSettingRadioSubchannel, "rsch", std::to_string(l.radioSubchannel));
    add(kSettingDepths, "depth", Bytes(l.depths, kLoggerChannels));
    add(kSettingSite, "site", l.siteName);
    add(kSettingLatitude, "lat", Real(l.latitude));
    add(kSettingLongitude, "lon", Real(l.longitude));
    add(kSettingTimeZone, "timezone", std::to_string(l.timeZone));
    add(kSettingApn, "apn", l.apn);
    add(kSettingApnUser, "user", l.apnUser);
    add(kSettingApnPassword, "passwd", l.apnPassword);
    add(kSettingHost, "host", l.remoteHost);
    add(kSettingAuthKey, "authkey", l.authKey);
    add(kSettingIpPort, "ipport", std::to_string(l.ipPort));
    add(kSettingReportMode, "report", std::to_string(l.reportMode));
    // Slopes and offsets become one value of twice kLoggerChannels numbers, slopes first.
    add(kSettingAdc30, "ADC30", Bytes(l.adc30Slopes, kLoggerChannels) + " " + Bytes(l.adc30Offsets, kLoggerChannels));
    add(kSettingAdc15, "ADC15", Bytes(l.adc15Slopes, kLoggerChannels) + " " + Bytes(l.adc15Offsets, kLoggerChannels));
    add(kSettingBuildInfo, "OrvaBuild", l.buildInfo);
    return values;
}

std::vector<std::string> DifferingSettings(const std::vector<SettingValue>& sent, const std::vector<SettingValue>& read)
{
    std::vector<std::string> differing;
    for (const SettingValue& s : sent) {
        const SettingValue* match = nullptr;
        for (const SettingValue& r : read)
            if (r.name == s.name) match = &r;
        if (!match || !SameSettingValue(s.value, match->value)) differing.push_back(s.name);
    }
    return differing;
}
