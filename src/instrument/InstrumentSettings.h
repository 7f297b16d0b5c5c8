#pragma once

#include <cstdint>

// The settings of the instruments that are neither loggers nor digital
// sensors, as Orva_protocol holds them between saving them before an update
// and writing them back afterwards (and as the settings file keeps them).
// Text sizes include the terminating NUL; numbers are signed 32-bit.

constexpr int kSettingsSerialNumberSize = 16;
constexpr int kSettingsNameSize = 9;
constexpr int kSettingsLongTextSize = 257;  // 256 characters: most text settings
constexpr int kSettingsBuildSize = 19;
constexpr int kSettingsConfigSize = 65;
constexpr int kSettingsMediumTextSize = 64;  // auto, adccal, wtoffset, wtfactory, p1offset
constexpr int kSettingsShortTextSize = 17;   // chai, adc, extCal
constexpr int kCalibrationEntries = 20;

struct InstrumentSettings {
    std::uint32_t mask;  // the selection mask of the settings held
    char sn[kSettingsSerialNumberSize];
    char name[kSettingsNameSize];
    char location[kSettingsLongTextSize];
    char build[kSettingsBuildSize];  // nothing here fills it, so the settings file has no line for it
    std::int32_t lang;
    std::int32_t contr;
    std::int32_t units;
    std::int32_t int_;  // the "int" setting ("get -int")
    char config[kSettingsConfigSize];
    char auto_[kSettingsMediumTextSize];  // the "auto" setting ("get -auto")
    char calprefs[kSettingsLongTextSize];  // also the value of "c76"
    char pcUnits[kSettingsLongTextSize];
    char sample[kSettingsLongTextSize];
    char chai[kSettingsShortTextSize];     // the value of "x"
    char fvals[kSettingsLongTextSize];     // also the value of "p"
    char uvals[kSettingsLongTextSize];     // also the value of "pvuser" and "pv"
    char adc[kSettingsShortTextSize];
    char adccal[kSettingsMediumTextSize];
    char wtoffset[kSettingsMediumTextSize];
    char wtfactory[kSettingsMediumTextSize];
    char p1offset[kSettingsMediumTextSize];
    char sys[kSettingsLongTextSize];
    char adc15[kSettingsLongTextSize];
    char adc30[kSettingsLongTextSize];
    char extCal[kSettingsShortTextSize];  // the value of "ext"
    char tadj[kSettingsLongTextSize];
    char hadj[kSettingsLongTextSize];
    std::int32_t tau;
    char usage[kSettingsLongTextSize];
    char cal[kCalibrationEntries][kSettingsLongTextSize];  // the calibration entries
};
