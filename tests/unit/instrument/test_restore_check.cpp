// Comparing what a restore wrote with what the instrument reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceRecords.h"
#include "device/SettingsParsing.h"
#include "instrument/InstrumentSettings.h"
#include "instrument/RestoreCheck.h"
#include "instrument/SettingsFile.h"

namespace {

// One pair of values: the text a restore sent, the text read back, and whether SameSettingValue
// must call them the same.
struct ValueCase {
    const char* sent;
    const char* read;
    bool same;
};

class SameValue : public ::testing::TestWithParam<ValueCase> {};

}  // namespace

TEST_P(SameValue, NumbersByTheirValueEverythingElseByItsText)
{
    const ValueCase& c = GetParam();
    EXPECT_EQ(SameSettingValue(c.sent, c.read), c.same) << "\"" << c.sent << "\" / \"" << c.read << "\"";
}

// Numbers match by value whatever their sign or trailing zeros. Lists match item by item, whether
// spaced or comma-separated. A missing item, a different word or a change of case makes them
// differ. "0x10" is not read as 16, "nan" matches itself, and "inf" does not match "1e400".
INSTANTIATE_TEST_SUITE_P(
    Values, SameValue,
    ::testing::Values(ValueCase{"9", "9", true}, ValueCase{"9", "+9", true}, ValueCase{"1.00", "1.0", true},
                      ValueCase{"XX1 1.0 2.0", "XX1 1.00 2", true}, ValueCase{"120 20 121", "120,20,121", true},
                      ValueCase{"9", "8", false}, ValueCase{"XX1 1.0 2.0", "XX1 1.0", false},
                      ValueCase{"XX1 1.0 2.0", "XX2 1.0 2.0", false}, ValueCase{"LAB3", "lab3", false},
                      ValueCase{"1.0", "", false}, ValueCase{"", "", true}, ValueCase{"0x10", "16", false},
                      ValueCase{"nan", "nan", true}, ValueCase{"inf", "1e400", false}));

TEST(RestoreCheck, NamesTheSettingsThatDifferOrDidNotComeBack)
{
    InstrumentSettings sent{};
    sent.mask = kSelSerialNumber | kSelContr | kSelName | kSelCalibration;
    std::snprintf(sent.sn, sizeof sent.sn, "TX-555");
    std::snprintf(sent.name, sizeof sent.name, "LAB3");
    sent.contr = 9;
    std::snprintf(sent.cal[0], sizeof sent.cal[0], "TE10 0.9981 0.0120");
    std::snprintf(sent.cal[3], sizeof sent.cal[3], "XX1 1.0 2.0");

    // read starts as a copy, so only the three changes below can differ. The cal[3] change alters
    // only how the digits are written.
    InstrumentSettings read = sent;
    read.contr = 5;
    std::snprintf(read.cal[3], sizeof read.cal[3], "XX1 1.00 2.000");
    read.mask = kSelSerialNumber | kSelContr | kSelCalibration;  // the name did not come back

    // The name, absent from read's mask, is listed first and the changed contr second. The
    // reformatted calibration is not named.
    const std::vector<std::string> differing =
        DifferingSettings(InstrumentSettingValues(sent, sent.mask), InstrumentSettingValues(read, read.mask));
    EXPECT_EQ(differing, (std::vector<std::string>{"name", "contr"}));
}

// Kind 16's calibration preferences travel with its "p" values and are
// read back with them: one the instrument did not keep is named.
TEST(RestoreCheck, TheCalibrationPreferencesAreComparedToo)
{
    InstrumentSettings sent{};
    sent.mask = kSelP;
    std::snprintf(sent.fvals, sizeof sent.fvals, "1 2 3");
    std::snprintf(sent.calprefs, sizeof sent.calprefs, "73 1 7");
    InstrumentSettings read = sent;
    // Only calprefs changes; the fvals are identical.
    std::snprintf(read.calprefs, sizeof read.calprefs, "76 1 0");
    EXPECT_EQ(DifferingSettings(InstrumentSettingValues(sent, sent.mask), InstrumentSettingValues(read, read.mask)),
              std::vector<std::string>{"calprefs"});
}

TEST(RestoreCheck, ALoggersSettingsByTheirFileNames)
{
    LoggerSettings sent{};
    std::snprintf(sent.deviceName, sizeof sent.deviceName, "SITE1");
    sent.latitude = 47.5;
    sent.measurementInterval = 600;
    LoggerSettings read = sent;
    // The latitude moves by a billionth and is not named. The interval is named, as "wake", its
    // key in the logger file.
    read.latitude = 47.500000001;
    read.measurementInterval = 300;
    const SettingsMask mask = kSettingName | kSettingLatitude | kSettingInterval;
    EXPECT_EQ(DifferingSettings(LoggerSettingValues(sent, mask), LoggerSettingValues(read, mask)),
              std::vector<std::string>{"wake"});
}
