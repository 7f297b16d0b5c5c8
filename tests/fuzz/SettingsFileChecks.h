/*
 * Checks a fuzz target runs on whatever a settings-file read produced. Each failure aborts through
 * Check, so the fuzzer keeps the input that caused it. The two settings checks only ask that each
 * fixed-size text field holds a NUL within its array, so a later strlen or print stays inside the
 * field. CheckRecords first vouches for the list's count and pointer, and only then walks the
 * records and checks their two text fields the same way.
 */
#pragma once

// What every read of a settings file must leave: each text field of the
// records terminated within its size, each record list consistent.

#include "FuzzSupport.h"
#include "instrument/SettingsFile.h"

inline void CheckInstrumentSettings(const InstrumentSettings& s)
{
    CheckTerminated(s.sn);
    CheckTerminated(s.name);
    CheckTerminated(s.location);
    CheckTerminated(s.build);
    CheckTerminated(s.config);
    CheckTerminated(s.auto_);
    CheckTerminated(s.calprefs);
    CheckTerminated(s.pcUnits);
    CheckTerminated(s.sample);
    CheckTerminated(s.chai);
    CheckTerminated(s.fvals);
    CheckTerminated(s.uvals);
    CheckTerminated(s.adc);
    CheckTerminated(s.adccal);
    CheckTerminated(s.wtoffset);
    CheckTerminated(s.wtfactory);
    CheckTerminated(s.p1offset);
    CheckTerminated(s.sys);
    CheckTerminated(s.adc15);
    CheckTerminated(s.adc30);
    CheckTerminated(s.extCal);
    CheckTerminated(s.tadj);
    CheckTerminated(s.hadj);
    CheckTerminated(s.usage);
    // cal is a collection of text fields, and each entry gets the same NUL-within-size check as
    // the single fields above.
    for (const auto& entry : s.cal)
        CheckTerminated(entry);
}

inline void CheckLoggerSettings(const LoggerSettings& s)
{
    CheckTerminated(s.typeName);
    CheckTerminated(s.deviceId);
    CheckTerminated(s.deviceName);
    CheckTerminated(s.serialNumber);
    CheckTerminated(s.versionText);
    CheckTerminated(s.buildInfo);
    CheckTerminated(s.siteName);
    CheckTerminated(s.radioVersion);
    CheckTerminated(s.apn);
    CheckTerminated(s.apnUser);
    CheckTerminated(s.apnPassword);
    CheckTerminated(s.authKey);
    CheckTerminated(s.remoteHost);
}

inline void CheckRecords(const RecordList& list)
{
    // A negative count would make the loop below silently check no record at all, so it is refused
    // first.
    Check(list.count >= 0);
    // A null records pointer is accepted only for an empty list, since the loop below would
    // otherwise index through it.
    Check(list.count == 0 || list.records);
    for (int i = 0; i < list.count; ++i) {
        CheckTerminated(list.records[i].name);
        CheckTerminated(list.records[i].text);
    }
}

