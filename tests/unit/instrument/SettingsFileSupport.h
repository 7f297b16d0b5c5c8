/*
 * Helpers for the settings-file tests. FileRecordsHolder owns one of each record a settings file
 * carries, and Records() hands out pointers to them, so the holder must outlive whatever uses that
 * result. FillRecords and RecordTexts move record lists to and from vectors of text. A test can
 * fill one block with FillEverySetting and build the expected block with CopySetting, one
 * selection bit at a time, then check it with ExpectSameSettings against what came back.
 */
#pragma once

// The records one settings file carries, held together for the file tests,
// and the per-bit comparison of what came back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "instrument/SettingsFile.h"

struct FileRecordsHolder {
    LoggerSettings logger{};
    InstrumentSettings settings{};
    RecordList users;
    RecordList equations;
    SensorFileFields sensor{};

    // The pointers aim at this object's members, so a copied holder's Records() still points into
    // the original.
    SettingsFileRecords Records() { return SettingsFileRecords{&logger, &settings, &users, &equations, &sensor}; }
};

inline void FillRecords(RecordList* list, const std::vector<std::string>& texts)
{
    // ASSERT_TRUE here returns only from FillRecords, not from the calling test, which then
    // carries on with the list as it stands.
    ASSERT_TRUE(AllocateRecords(list, static_cast<int>(texts.size())));
    // snprintf cuts each text to the record's buffer and always ends it with a NUL.
    for (std::size_t i = 0; i < texts.size(); ++i)
        std::snprintf(list->records[i].text, sizeof list->records[i].text, "%s", texts[i].c_str());
}

inline std::vector<std::string> RecordTexts(const RecordList& list)
{
    std::vector<std::string> texts;
    // Only the first list.count records are read.
    for (int i = 0; i < list.count; ++i)
        texts.emplace_back(list.records[i].text);
    return texts;
}

// The field must be an array: for a pointer, sizeof would give the pointer's size as the bound.
#define SET_TEXT(field, value) std::snprintf(field, sizeof field, "%s", value)

// An instrument settings block with a distinct value in every field, as no
// single instrument has it.
inline void FillEverySetting(InstrumentSettings& s)
{
    SET_TEXT(s.sn, "SN-4711");
    SET_TEXT(s.name, "PROBE 6");
    SET_TEXT(s.location, "Field 3, north");
    SET_TEXT(s.build, "b1234");
    s.lang = 2;
    s.contr = -17;
    s.units = 3;
    s.int_ = 60;
    SET_TEXT(s.config, "1000");
    SET_TEXT(s.auto_, "30 1");
    SET_TEXT(s.calprefs, "c76 pref");
    SET_TEXT(s.pcUnits, "kPa");
    SET_TEXT(s.sample, "10 2");
    SET_TEXT(s.chai, "x1.5");
    SET_TEXT(s.fvals, "1.1 2.2 3.3");
    SET_TEXT(s.uvals, "4.4 5.5");
    SET_TEXT(s.adc, "50.98");
    SET_TEXT(s.adccal, "0.998 12");
    SET_TEXT(s.wtoffset, "0.25");
    SET_TEXT(s.wtfactory, "1.0625");
    SET_TEXT(s.p1offset, "-0.5");
    SET_TEXT(s.sys, "sys 7 9");
    SET_TEXT(s.adc15, "15 1 2");
    SET_TEXT(s.adc30, "30 3 4");
    SET_TEXT(s.extCal, "ext 8");
    SET_TEXT(s.tadj, "0.1 0.2");
    SET_TEXT(s.hadj, "h 0.3");
    s.tau = 42;
    SET_TEXT(s.usage, "usage 11");
    // Every calibration entry gets its index in its text, so a wrong entry shows which one it came
    // from.
    for (int i = 0; i < kCalibrationEntries; ++i)
        std::snprintf(s.cal[i], sizeof s.cal[i], "cal value %d", i);
}

// Copies the fields of one selection bit, as a read of that setting fills
// them; kind tells how 0x400000 and the calibration entries read.
inline void CopySetting(std::uint32_t bit, int kind, const InstrumentSettings& from, InstrumentSettings& to)
{
    auto text = [](char* dst, const char* src, std::size_t size) { std::snprintf(dst, size, "%s", src); };
// The bound is the destination field's size, so a longer source is cut to fit.
#define COPY(field) text(to.field, from.field, sizeof to.field)
    switch (bit) {
        case 0x1: COPY(name); break;
        case 0x2: COPY(sn); break;
        // Bit 0x4 copies entries 0 to 5 and 7, leaving entry 6 and any above 7 as they were; bit
        // 0x200000 copies only 0 to 2.
        case 0x4:
            for (int e : {0, 1, 2, 3, 4, 5, 7})
                COPY(cal[e]);
            break;
        case 0x8: to.lang = from.lang; break;
        case 0x10: to.contr = from.contr; break;
        case 0x20: COPY(fvals); break;
        case 0x40: COPY(uvals); break;
        case 0x80: to.units = from.units; break;
        case 0x100: COPY(adc); break;
        case 0x400: COPY(adccal); break;
        case 0x800: COPY(config); break;
        case 0x1000: COPY(wtoffset); break;
        case 0x2000: COPY(p1offset); break;
        case 0x4000: COPY(auto_); break;
        case 0x8000: COPY(usage); break;
        case 0x20000: COPY(wtfactory); break;
        case 0x40000: COPY(adc15); break;
        case 0x80000: COPY(adc30); break;
        case 0x100000: COPY(sample); break;
        case 0x200000:
            for (int e = 0; e < 3; ++e)
                COPY(cal[e]);
            break;
        case 0x400000:
            COPY(fvals);
            // Only kind 16 also copies uvals and calprefs; any other kind copies fvals alone.
            if (kind == 16) {
                COPY(uvals);
                COPY(calprefs);
            }
            break;
        case 0x800000: COPY(pcUnits); break;
        case 0x1000000: COPY(location); break;
        case 0x2000000: COPY(chai); break;
        case 0x4000000: COPY(extCal); break;
        case 0x20000000: COPY(tadj); break;
        // One bit covers two fields, a text and a number.
        case 0x40000000:
            COPY(hadj);
            to.tau = from.tau;
            break;
        case 0x80000000: COPY(sys); break;
        // Bits with no case, such as 0x200 or 0x10000, copy nothing. No bit copies mask, build or
        // int_, so a test comparing with ExpectSameSettings must set those itself.
        default: break;  // the record lists travel separately
    }
#undef COPY
}

// Every field of two blocks, mask included.
inline void ExpectSameSettings(const InstrumentSettings& a, const InstrumentSettings& b)
{
// Streaming the field's name makes each failure say which field differed.
#define SAME_TEXT(field) EXPECT_STREQ(a.field, b.field) << #field
#define SAME(field) EXPECT_EQ(a.field, b.field) << #field
    SAME(mask);
    SAME_TEXT(sn);
    SAME_TEXT(name);
    SAME_TEXT(location);
    SAME_TEXT(build);
    SAME(lang);
    SAME(contr);
    SAME(units);
    SAME(int_);
    SAME_TEXT(config);
    SAME_TEXT(auto_);
    SAME_TEXT(calprefs);
    SAME_TEXT(pcUnits);
    SAME_TEXT(sample);
    SAME_TEXT(chai);
    SAME_TEXT(fvals);
    SAME_TEXT(uvals);
    SAME_TEXT(adc);
    SAME_TEXT(adccal);
    SAME_TEXT(wtoffset);
    SAME_TEXT(wtfactory);
    SAME_TEXT(p1offset);
    SAME_TEXT(sys);
    SAME_TEXT(adc15);
    SAME_TEXT(adc30);
    SAME_TEXT(extCal);
    SAME_TEXT(tadj);
    SAME_TEXT(hadj);
    SAME(tau);
    SAME_TEXT(usage);
    // Entries are compared by index over all kCalibrationEntries, so one that was never copied
    // shows up as a difference.
    for (int i = 0; i < kCalibrationEntries; ++i)
        EXPECT_STREQ(a.cal[i], b.cal[i]) << "cal " << i;
#undef SAME_TEXT
#undef SAME
}
