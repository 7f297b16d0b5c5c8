// The settings file as plain functions: the exact bytes of a reader's file,
// every kind's file read back into the fields it was written from, the
// value lookup and the readers' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "instrument/InstrumentKind.h"
#include "support/FileText.h"
#include "support/TempLogFile.h"
#include "unit/instrument/SettingsFileSupport.h"

namespace {

// Callers refuse an empty result, so a fixture that fails to load stops the test instead of
// comparing against nothing.
std::string FixturePath(const char* name)
{
    return std::string(ORVA_FIXTURES_DIR) + "/" + name;
}

// Writes the file of kind from one holder and reads it into a fresh one.
int RoundTrip(int kind, FileRecordsHolder& written, FileRecordsHolder& read, std::uint32_t* loggerSelection,
              std::uint32_t version = 999)
{
    // The text goes from FormatSettingsFile straight into ReadSettingsText, with no file on disk.
    // The default version 999 lies above every version gate the cases use, such as 200 and 205.
    const std::string text = FormatSettingsFile(kind, written.Records());
    return ReadSettingsText(kind, version, text.c_str(), read.Records(), loggerSelection, nullptr);
}

}  // namespace

TEST(SettingsFile, ReaderFileHasTheExactBytes)
{
    FileRecordsHolder h;
    InstrumentSettings& s = h.settings;
    SET_TEXT(s.name, "RDR-7");
    SET_TEXT(s.sn, "TX12345");
    s.contr = 42;
    SET_TEXT(s.adc15, "1.0 2.0");
    SET_TEXT(s.adc30, "3 4");
    SET_TEXT(s.cal[0], "0.5 1.5");
    SET_TEXT(s.cal[1], "cal B");
    // cal[2] is left empty, so this entry must not appear: calibration lines stop at the first
    // empty entry.
    SET_TEXT(s.cal[3], "after the first empty entry: not written");
    // What the save of kind 14 reads: only those lines are written.
    s.mask = 0x2C0013;
    const std::string golden = ReadFile(FixturePath("TX-golden.settings.txt"));
    ASSERT_FALSE(golden.empty());
    // FormatSettingsFile must reproduce the fixture byte for byte, header and "\r\n" line ends
    // included.
    EXPECT_EQ(FormatSettingsFile(TALLIX, h.Records()), golden);
}

// --- Every kind with a layout: written, then read back ---

struct InstrumentRoundTrip {
    const char* label;
    int kind;
    std::uint32_t version;
    std::uint32_t selection;  // what the save reads for the kind
};

class InstrumentFileRoundTrip : public ::testing::TestWithParam<InstrumentRoundTrip> {};

TEST_P(InstrumentFileRoundTrip, GivesBackTheSameFieldsAndSelection)
{
    const InstrumentRoundTrip& c = GetParam();
    // every holds a value in each setting. Only the bits of the kind's selection are copied into
    // written, so written holds exactly what that save would.
    InstrumentSettings every{};
    FillEverySetting(every);
    FileRecordsHolder written;
    // Shifting a 32-bit unsigned value past its top bit gives 0, which ends the loop after all 32
    // bits.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
        if (c.selection & bit) CopySetting(bit, c.kind, every, written.settings);
    written.settings.mask = c.selection;
    // User and equation records are filled only when the selection holds their bits, 0x8000000 and
    // 0x10000000, so the other kinds round-trip empty lists.
    if (c.selection & 0x8000000) FillRecords(&written.users, {"VXNlcg==", "dXNlcjI="});
    if (c.selection & 0x10000000) FillRecords(&written.equations, {"my_eq 2*x", "b x+1"});

    FileRecordsHolder read;
    // loggerSelection starts at 1 so the check below proves that reading an instrument file clears
    // it.
    std::uint32_t loggerSelection = 1;
    ASSERT_EQ(RoundTrip(c.kind, written, read, &loggerSelection, c.version), 1);
    EXPECT_EQ(loggerSelection, 0u);
    ExpectSameSettings(read.settings, written.settings);
    EXPECT_EQ(RecordTexts(read.users), RecordTexts(written.users));
    EXPECT_EQ(RecordTexts(read.equations), RecordTexts(written.equations));
}

INSTANTIATE_TEST_SUITE_P(
    EveryInstrumentKind, InstrumentFileRoundTrip,
    ::testing::Values(InstrumentRoundTrip{"HydrelLite", 6, 150, 0x4000007A},
                      InstrumentRoundTrip{"Caloret", 7, 150, 0x100192},
                      InstrumentRoundTrip{"Lumira", 8, 150, 0x7000400},
                      InstrumentRoundTrip{"LumiraFrom200", 8, 200, 0x7000C12},
                      InstrumentRoundTrip{"Stomex", 9, 150, 0xB2},
                      InstrumentRoundTrip{"Sorbel", 11, 150, 0x80027402},
                      InstrumentRoundTrip{"HydrelSeries3", 12, 400, 0xC00},
                      InstrumentRoundTrip{"Qcd", 13, 150, 0x3},
                      InstrumentRoundTrip{"Tallix", 14, 173, 0x2C0013},
                      InstrumentRoundTrip{"Hydrel4", 15, 204, 0x38000802},
                      InstrumentRoundTrip{"Hydrel4From205", 15, 205, 0x38000842},
                      InstrumentRoundTrip{"Vapra", 16, 150, 0x28400802},
                      InstrumentRoundTrip{"Psyra", 17, 150, 0x802},
                      InstrumentRoundTrip{"Pretia", 20, 150, 0x802},
                      InstrumentRoundTrip{"Hydrel4Tdl", 22, 250, 0x38000806},
                      InstrumentRoundTrip{"Permeon", 23, 150, 0x20C08012},
                      InstrumentRoundTrip{"Pumpex", 24, 150, 0x2}),
    [](const ::testing::TestParamInfo<InstrumentRoundTrip>& info) { return std::string(info.param.label); });

struct LoggerRoundTrip {
    const char* label;
    int kind;
    const char* typeName;
    std::uint32_t saved;     // the save's selection, as DeviceSettings gives it back
    std::uint32_t expected;  // what the file gives back
};

class LoggerFileRoundTrip : public ::testing::TestWithParam<LoggerRoundTrip> {};

// A logger record with a value in every setting; the trait already tells a
// radio (0x4001), as a radio subchannel read back makes it.
void FillLogger(LoggerSettings& l, const char* typeName, std::uint32_t valid)
{
    l.validMask = valid;
    SET_TEXT(l.typeName, typeName);
    SET_TEXT(l.deviceId, "00A1B2C3");
    SET_TEXT(l.deviceName, "NORTH3");
    SET_TEXT(l.serialNumber, "SN-20391");
    // 0x4009 already holds the 0x4001 that reading a radio subchannel ORs in, so the trait reads
    // back unchanged on kinds that write a trait line.
    l.trait = 0x4009;
    SET_TEXT(l.buildInfo, "B20260301");
    l.measurementInterval = 900;
    // A depth of 255 checks the top of a byte's range.
    const std::uint8_t ports[5] = {1, 2, 3, 4, 5};
    const std::uint8_t depths[5] = {10, 20, 30, 40, 255};
    std::memcpy(l.ports, ports, 5);
    std::memcpy(l.depths, depths, 5);
    l.padcHz = 50;
    SET_TEXT(l.siteName, "Orchard row 4");
    l.latitude = 46.12345;
    l.longitude = -117.54321;
    l.timeZone = -32;
    const std::uint8_t s30[5] = {101, 102, 103, 104, 105}, o30[5] = {11, 12, 13, 14, 15};
    const std::uint8_t s15[5] = {201, 202, 203, 204, 205}, o15[5] = {21, 22, 23, 24, 25};
    std::memcpy(l.adc30Slopes, s30, 5);
    std::memcpy(l.adc30Offsets, o30, 5);
    std::memcpy(l.adc15Slopes, s15, 5);
    std::memcpy(l.adc15Offsets, o15, 5);
    l.dataParameter = 7;
    l.reportMode = 2;
    l.radioMode = 1;
    l.radioChannel = 3;
    l.radioSubchannel = 6699;
    SET_TEXT(l.apn, "internet.example");
    SET_TEXT(l.apnUser, "apnuser");
    SET_TEXT(l.apnPassword, "secret");
    SET_TEXT(l.authKey, "0123456789ABCDEF0123456789ABCDEF");
    SET_TEXT(l.remoteHost, "data.example.org");
    l.ipPort = 8080;
}

// a: read back, b: written.
void ExpectLoggerBit(int kind, std::uint32_t bit, const LoggerSettings& a, const LoggerSettings& b)
{
    // Each case checks only the field its bit stands for in the logger file. 0x4 and 0x1000 have
    // no case, so finding either in an expected mask fails the test.
    switch (bit) {
        case 0x1: EXPECT_STREQ(a.deviceName, b.deviceName); break;
        case 0x2: EXPECT_STREQ(a.serialNumber, b.serialNumber); break;
        case 0x8:
            // A Pellora has no trait line: its radio subchannel tells it.
            EXPECT_EQ(a.trait, kind == PELLORA ? 0x4001 : b.trait);
            break;
        case 0x10: EXPECT_EQ(a.measurementInterval, b.measurementInterval); break;
        case 0x20: EXPECT_EQ(0, std::memcmp(a.ports, b.ports, 5)); break;
        case 0x40: EXPECT_EQ(a.padcHz, b.padcHz); break;
        case 0x80: EXPECT_STREQ(a.deviceId, b.deviceId); break;
        case 0x100: EXPECT_EQ(a.dataParameter, b.dataParameter); break;
        case 0x200: EXPECT_EQ(a.radioMode, b.radioMode); break;
        case 0x400: EXPECT_EQ(a.radioChannel, b.radioChannel); break;
        case 0x800: EXPECT_EQ(a.radioSubchannel, b.radioSubchannel); break;
        case 0x2000: EXPECT_EQ(0, std::memcmp(a.depths, b.depths, 5)); break;
        case 0x4000: EXPECT_STREQ(a.siteName, b.siteName); break;
        case 0x8000: EXPECT_EQ(a.latitude, b.latitude); break;
        case 0x10000: EXPECT_EQ(a.longitude, b.longitude); break;
        case 0x20000: EXPECT_EQ(a.timeZone, b.timeZone); break;
        case 0x40000: EXPECT_STREQ(a.apn, b.apn); break;
        case 0x80000: EXPECT_STREQ(a.apnUser, b.apnUser); break;
        case 0x100000: EXPECT_STREQ(a.apnPassword, b.apnPassword); break;
        case 0x200000: EXPECT_STREQ(a.remoteHost, b.remoteHost); break;
        case 0x400000: EXPECT_STREQ(a.authKey, b.authKey); break;
        case 0x800000: EXPECT_EQ(a.ipPort, b.ipPort); break;
        case 0x1000000: EXPECT_EQ(a.reportMode, b.reportMode); break;
        case 0x2000000:
            EXPECT_EQ(0, std::memcmp(a.adc30Slopes, b.adc30Slopes, 5));
            EXPECT_EQ(0, std::memcmp(a.adc30Offsets, b.adc30Offsets, 5));
            break;
        case 0x4000000:
            EXPECT_EQ(0, std::memcmp(a.adc15Slopes, b.adc15Slopes, 5));
            EXPECT_EQ(0, std::memcmp(a.adc15Offsets, b.adc15Offsets, 5));
            break;
        case 0x8000000: EXPECT_STREQ(a.buildInfo, b.buildInfo); break;
        default: ADD_FAILURE() << "bit " << std::hex << bit << " is no setting of the file"; break;
    }
}

TEST_P(LoggerFileRoundTrip, GivesBackTheSameFieldsAndSelection)
{
    const LoggerRoundTrip& c = GetParam();
    FileRecordsHolder written;
    // The saved selection becomes validMask, and the formatter writes lines only for those bits.
    FillLogger(written.logger, c.typeName, c.saved);
    FileRecordsHolder read;
    // selection starts at 0, and the reader must set exactly c.expected.
    std::uint32_t selection = 0;
    ASSERT_EQ(RoundTrip(c.kind, written, read, &selection), 1);
    EXPECT_EQ(selection, c.expected);
    // Fields are compared only for bits the file gave back, since the other fields are never
    // written.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
        if (c.expected & bit) {
            SCOPED_TRACE(bit);
            ExpectLoggerBit(c.kind, bit, read.logger, written.logger);
        }
}

// Worked: kind 2's 0x8000077 reads back as 0x8000073, with only 0x4 dropped. The Pellora's 0xD07
// reads back as 0xD0B: 0x4 drops, and 0x8 appears because its rsch line (0x800) is in the file.
INSTANTIATE_TEST_SUITE_P(
    EveryLoggerKind, LoggerFileRoundTrip,
    // The version (0x4) is the instrument's own and no setting of the file;
    // a Pellora's radio subchannel also tells its trait.
    ::testing::Values(LoggerRoundTrip{"Kelob", 2, "Kelob", 0x8000077, 0x8000073},
                      LoggerRoundTrip{"Kelox", 3, "Kelox", 0x7FFEFFF, 0x7FFEFFB},
                      LoggerRoundTrip{"Pellora", 4, "Pellora", 0xD07, 0xD0B},
                      LoggerRoundTrip{"Telvo", 18, "Telvo", 0x7FFEFFF, 0x7FFEFFB},
                      LoggerRoundTrip{"Gorvik", 19, "Gorvik", 0x7FFEFFF, 0x7FFEFFB}),
    [](const ::testing::TestParamInfo<LoggerRoundTrip>& info) { return std::string(info.param.label); });

TEST(SettingsFile, SensorFileGivesBackAddressCalibrationsAndSerialNumber)
{
    FileRecordsHolder written;
    SET_TEXT(written.sensor.identity, "CORVANE QX-M  356 R2");
    written.sensor.address = '3';
    // A 512-character calibration checks that a long value survives the round trip whole.
    SET_TEXT(written.sensor.calibration, std::string(512, 'c').c_str());
    SET_TEXT(written.sensor.calibration2, "1 1.39619 2.03054 2.54573 2.9907");
    // The sensor keeps 32 characters.
    SET_TEXT(written.sensor.sn, "S0123456789ABCDEFGHIJKLMNOPQRSTU");
    ASSERT_EQ(std::strlen(written.sensor.sn), 32u);
    const std::string text = FormatSettingsFile(QUORIN_TE, written.Records());
    // Right after the header comes the type line, and then the identity line.
    EXPECT_EQ(text.substr(std::strlen(kSettingsFileHeader), 50),
              "type=\"Digital Sensor\"\r\nidentity=\"CORVANE QX-M  356");
    // addressInt holds the address's character code: '3' is 51.
    EXPECT_NE(text.find("\r\naddress=\"3\"\r\naddressInt=\"51\"\r\n"), std::string::npos);

    FileRecordsHolder read;
    std::uint32_t selection = 0;
    ASSERT_EQ(RoundTrip(QUORIN_TE, written, read, &selection), 1);
    EXPECT_EQ(read.sensor.address, '3');
    EXPECT_STREQ(read.sensor.calibration, written.sensor.calibration);
    EXPECT_STREQ(read.sensor.calibration2, written.sensor.calibration2);
    EXPECT_STREQ(read.sensor.sn, written.sensor.sn);
    // The identity is written, but the reader leaves it empty.
    EXPECT_STREQ(read.sensor.identity, "");  // not read back
}

TEST(SettingsFile, SensorAddressIntOf48IsTheDigitZero)
{
    FileRecordsHolder h;
    h.sensor.address = 'x';
    const char* text = "type=\"Digital Sensor\"\r\naddress=\"?\"\r\naddressInt=\"48\"\r\n";
    // addressInt wins over the address line: 48 is the code of '0', and the "?" is not used.
    EXPECT_EQ(ReadSensorSettingsText(text, &h.sensor), 1);
    EXPECT_EQ(h.sensor.address, '0');
}

// --- Layout conditions ---

TEST(SettingsFile, LoggerLayoutWritesAdcPairsAndBuildOnlyWhenHeld)
{
    LoggerSettings l{};
    // Every bit except ADC15 (0x4000000) and the build (0x8000000) is held. So no ADC15 or build
    // line appears, and the ADC30 pair sits between depth and rmode.
    FillLogger(l, "Kelox", 0x7FFEFFF & ~0x4000000u);
    std::string text = FormatLoggerLines(l);
    EXPECT_EQ(text.find("ADC15"), std::string::npos);
    EXPECT_NE(text.find("depth=\"10 20 30 40 255\"\r\n"
                        "ADC30 slopes=\"101 102 103 104 105\"\r\nADC30 offsets=\"11 12 13 14 15\"\r\nrmode=\"1\"\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("OrvaBuild"), std::string::npos);
    // The latitude is written with an explicit plus sign and five decimals.
    EXPECT_NE(text.find("lat=\"+46.12345\"\r\nlon=\"-117.54321\"\r\n"), std::string::npos);

    // Trading ADC30 for ADC15 puts the ADC15 lines after depth. Adding the build bit makes the
    // build line the file's last, and its 23 bytes end the text.
    l.validMask = (0x7FFEFFF & ~0x2000000u) | 0x8000000;
    text = FormatLoggerLines(l);
    EXPECT_NE(text.find("depth=\"10 20 30 40 255\"\r\nADC15 slopes"), std::string::npos);
    EXPECT_EQ(text.find("ADC30"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 23), "OrvaBuild=\"B20260301\"\r\n");
}

TEST(SettingsFile, Kind22WritesAllTwentyCalibrationLinesFromOne)
{
    FileRecordsHolder h;
    // cal[0] and cal[7] are set, and every other entry is empty.
    SET_TEXT(h.settings.cal[0], "p0 value");
    SET_TEXT(h.settings.cal[7], "p1 value");
    h.settings.mask = 0x38000806;
    const std::string text = FormatSettingsFile(HY4TDL, h.Records());
    // Kind 22 numbers its lines from cal01, so entry e goes to line e+1: cal[0] to cal01, cal[7]
    // to cal08. Empty entries still get lines up to cal20, unlike the other kinds, which stop at
    // the first empty entry.
    EXPECT_EQ(text.find("cal00"), std::string::npos);
    EXPECT_NE(text.find("tadj=\"\"\r\ncal01=\"p0 value\"\r\ncal02=\"\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("cal08=\"p1 value\"\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 10), "cal20=\"\"\r\n");
}

TEST(SettingsFile, RecordLinesStopAtTheFirstEmptyText)
{
    FileRecordsHolder h;
    // The empty second user text ends the user lines, so the third is dropped.
    FillRecords(&h.users, {"dTE=", "", "dTM="});
    FillRecords(&h.equations, {"e1 x"});
    h.settings.mask = 0x18000000;
    const std::string text = FormatSettingsFile(HY4, h.Records());
    // With only the record bits set, the file after its header is the type line, user00 and then
    // eqn00, users first.
    EXPECT_EQ(text.substr(text.find("type=")), "type=\"HY4\"\r\nuser00=\"dTE=\"\r\neqn00=\"e1 x\"\r\n");
}

// Files of the kinds other than 11 stay as they were: kind 11's extra lines
// are its own.
TEST(SettingsFile, OnlyKind11WritesItsExtraSettings)
{
    FileRecordsHolder h;
    FillEverySetting(h.settings);
    // Every bit is set, so the difference lies in the kind alone. Kind 11 writes five lines after
    // hadj, while every other kind listed ends its file with hadj.
    h.settings.mask = 0xFFFFFFFFu;
    const std::string sorbel = FormatSettingsFile(SORBEL, h.Records());
    EXPECT_EQ(sorbel.substr(sorbel.find("hadj=")),
              "hadj=\"h 0.3\"\r\nwtoffset=\"0.25\"\r\np1offset=\"-0.5\"\r\nauto=\"30 1\"\r\n"
              "wtfactory=\"1.0625\"\r\nsys=\"sys 7 9\"\r\n");
    for (int kind : {6, 7, 8, 9, 12, 13, 15, 16, 17, 20, 23, 24}) {
        const std::string text = FormatSettingsFile(kind, h.Records());
        EXPECT_EQ(text.substr(text.find("hadj=")), "hadj=\"h 0.3\"\r\n") << "kind " << kind;
    }
}

// --- The value lookup ---

TEST(SettingsFile, ValueIsCutToItsFieldSize)
{
    FileRecordsHolder h;
    const std::string text = "type=\"QCD\"\r\nname=\"ABCDEFGHIJKL\"\r\nsn=\"0123456789ABCDEFGHIJ\"\r\n";
    std::uint32_t selection = 0;
    // Both values are longer than their fields and come back cut, to 8 and 15 characters. Mask 0x3
    // counts both as read all the same.
    ASSERT_EQ(ReadSettingsText(QCD, 100, text.c_str(), h.Records(), &selection, nullptr), 1);
    EXPECT_STREQ(h.settings.name, "ABCDEFGH");
    EXPECT_STREQ(h.settings.sn, "0123456789ABCDE");
    EXPECT_EQ(h.settings.mask, 0x3u);
}

TEST(SettingsFile, KeyTextInsideAnEarlierValueIsPassedOver)
{
    FileRecordsHolder written;
    // The name's value contains "sn", so a plain search for the key would land inside it. The
    // reader must pass over that to find the real sn line.
    SET_TEXT(written.settings.name, "sn 12");
    SET_TEXT(written.settings.sn, "QCD-88");
    written.settings.mask = 0x3;
    FileRecordsHolder read;
    std::uint32_t selection = 0;
    ASSERT_EQ(RoundTrip(QCD, written, read, &selection), 1);
    EXPECT_STREQ(read.settings.sn, "QCD-88");
    EXPECT_STREQ(read.settings.name, "sn 12");
}

TEST(SettingsFile, KeyFoundAnywhereWhenNoLineStartsWithIt)
{
    // Files from elsewhere may indent or prefix their keys.
    const char* text = "  type=\"QCD\"  sn=\"A1\"\r\n";
    const char* value = nullptr;
    std::size_t length = 0;
    // No line starts with "sn", so the first "sn=" anywhere is used, here after "type" on the same
    // line.
    ASSERT_TRUE(FindSettingsValue(text, "sn", &value, &length));
    EXPECT_EQ(std::string(value, length), "A1");
    EXPECT_FALSE(FindSettingsValue(text, "name", &value, &length));
    // "sn=" with nothing after it gives no value.
    EXPECT_FALSE(FindSettingsValue("sn=", "sn", &value, &length));
}

TEST(SettingsFile, ValueHoldingADoubleQuoteComesBackWhole)
{
    FileRecordsHolder written;
    // Quotes inside a value must not end it early: both values come back with every quote.
    SET_TEXT(written.settings.name, "6\" probe");
    SET_TEXT(written.settings.sn, "a\"b\"c");
    written.settings.mask = 0x3;
    FileRecordsHolder read;
    std::uint32_t selection = 0;
    ASSERT_EQ(RoundTrip(QCD, written, read, &selection), 1);
    EXPECT_STREQ(read.settings.name, "6\" probe");
    EXPECT_STREQ(read.settings.sn, "a\"b\"c");
}

TEST(SettingsFile, NumberWithoutDigitsCountsAsFoundAndIsZero)
{
    std::int32_t value = 5;
    // An empty value counts as found and sets 0. A missing key returns false and leaves the 5 in
    // place.
    EXPECT_TRUE(ReadNumberValue("contr=\"\"\r\n", "contr", &value));
    EXPECT_EQ(value, 0);
    value = 5;
    EXPECT_FALSE(ReadNumberValue("lang=\"3\"\r\n", "contr", &value));
    EXPECT_EQ(value, 5);
}

// --- Logger reader ---

TEST(SettingsFile, FourNumberPortsLineLeavesPortsAndBitAlone)
{
    LoggerSettings l{};
    const std::uint8_t before[5] = {9, 9, 9, 9, 9};
    std::memcpy(l.ports, before, 5);
    std::uint32_t selection = 0;
    // ports needs five numbers. Four leave the old 9s and bit 0x20 clear.
    ASSERT_EQ(ReadLoggerSettingsText(KELOX, "type=\"Kelox\"\r\nports=\"1 2 3 4\"\r\n", &l, &selection), 1);
    EXPECT_EQ(0, std::memcmp(l.ports, before, 5));
    EXPECT_EQ(selection & 0x20, 0u);
}

TEST(SettingsFile, TraitAndRadioSubchannelSetEachBitOnce)
{
    LoggerSettings l{};
    std::uint32_t selection = 0;
    const char* text = "type=\"Telvo\"\r\ntrait=\"8\"\r\nrch=\"3\"\r\nrsch=\"6699\"\r\n";
    ASSERT_EQ(ReadLoggerSettingsText(TELVO, text, &l, &selection), 1);
    // trait, rch and rsch each set their own bit once. rsch also ORs 0x4001 into the trait, so 8
    // becomes 0x4009.
    EXPECT_EQ(selection, 0x8u | 0x400u | 0x800u);
    EXPECT_EQ(l.trait, 8 | 0x4001);
    EXPECT_EQ(l.capabilityMask, 0x707FFF7u);
}

TEST(SettingsFile, PelloraSubchannelMakesTheTraitARadio)
{
    LoggerSettings l{};
    l.trait = 0x77;
    std::uint32_t selection = 0;
    // The Pellora file has no trait line, yet rsch sets bit 0x8 and replaces the earlier 0x77 with
    // 0x4001 outright. The data line sets 0x100.
    ASSERT_EQ(ReadLoggerSettingsText(PELLORA, "type=\"Pellora\"\r\nrsch=\"12\"\r\ndata=\"4\"\r\n", &l, &selection), 1);
    EXPECT_EQ(selection, 0x800u | 0x8u | 0x100u);
    EXPECT_EQ(l.trait, 0x4001);
    EXPECT_EQ(l.capabilityMask, 0x24583u);
}

TEST(SettingsFile, AdcCalibrationCountsOnlyWithRealFirstBytes)
{
    LoggerSettings l{};
    std::uint32_t selection = 0;
    const char* text =
        "type=\"Kelox\"\r\nADC15 slopes=\"0 1 2 3 4\"\r\nADC15 offsets=\"5 6 7 8 9\"\r\n"
        "ADC30 slopes=\"200 1 2 3 4\"\r\nADC30 offsets=\"254 6 7 8 9\"\r\n";
    // ADC15's slopes start with 0, so its bit stays clear. ADC30's first bytes, 200 and 254, set
    // 0x2000000.
    ASSERT_EQ(ReadLoggerSettingsText(KELOX, text, &l, &selection), 1);
    EXPECT_EQ(selection, 0x2000000u);
    EXPECT_EQ(l.adc15Offsets[4], 9);  // read all the same
}

TEST(SettingsFile, KelobReadsThePortNumberKeys)
{
    LoggerSettings l{};
    std::uint32_t selection = 0;
    const char* text =
        "type=\"Kelob\"\r\nPort number=\"1\" value=\"7\"\r\nPort number=\"3\" value=\"9\"\r\n"
        "Port number=\"5\" value=\"2\"\r\nports=\"1 1 1 1 1\"\r\n";
    // The Port number keys fill ports 1, 3 and 5 and leave 2 and 4 at 0. While those keys are
    // present, the ports line of ones is not used.
    ASSERT_EQ(ReadLoggerSettingsText(KELOB, text, &l, &selection), 1);
    const std::uint8_t expected[5] = {7, 0, 9, 0, 2};
    EXPECT_EQ(0, std::memcmp(l.ports, expected, 5));
    EXPECT_EQ(selection, 0x20u);
    EXPECT_EQ(l.capabilityMask, 0x474BEu);
}

TEST(SettingsFile, KelobReadsItsPortsLineWithoutPortNumberKeys)
{
    LoggerSettings l{};
    std::uint32_t selection = 0;
    // Without Port number keys, the ports line is read as it is for the other loggers.
    ASSERT_EQ(ReadLoggerSettingsText(KELOB, "type=\"Kelob\"\r\nports=\"1 2 0 4 0\"\r\n", &l, &selection), 1);
    const std::uint8_t expected[5] = {1, 2, 0, 4, 0};
    EXPECT_EQ(0, std::memcmp(l.ports, expected, 5));
    EXPECT_EQ(selection, 0x20u);
}

TEST(SettingsFile, GorvikFileIsReadForKind19Only)
{
    FileRecordsHolder h;
    FillLogger(h.logger, "Gorvik", 0x7FFEFFF);
    const std::string text = FormatSettingsFile(GORVIK, h.Records());
    LoggerSettings l{};
    std::uint32_t selection = 0;
    EXPECT_EQ(ReadLoggerSettingsText(GORVIK, text.c_str(), &l, &selection), 1);
    EXPECT_STREQ(l.serialNumber, "SN-20391");
    // The same text read as kind 3, another logger, is refused with -30.
    EXPECT_EQ(ReadLoggerSettingsText(KELOX, text.c_str(), &l, &selection), -30);
}

// --- Instrument reader ---

TEST(SettingsFile, FileOfAnotherKindIsRefusedAndNothingChanges)
{
    FileRecordsHolder written;
    FillEverySetting(written.settings);
    FillRecords(&written.users, {"dTE="});
    const std::string text = FormatSettingsFile(TALLIX, written.Records());

    FileRecordsHolder read;
    SET_TEXT(read.settings.sn, "kept");
    read.settings.mask = 0x2;
    FillRecords(&read.users, {"old"});
    // before is kept to prove that each refused read changes nothing.
    const InstrumentSettings before = read.settings;
    std::uint32_t selection = 0;
    // Every other instrument kind refuses the kind 14 file with -30 and leaves the settings and
    // records as they were.
    for (int kind : {6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 20, 21, 22, 23, 24}) {
        EXPECT_EQ(ReadSettingsText(kind, 999, text.c_str(), read.Records(), &selection, nullptr), -30) << kind;
        ExpectSameSettings(read.settings, before);
        EXPECT_EQ(RecordTexts(read.users), std::vector<std::string>{"old"});
    }
    // The logger kinds and kind 10 refuse it as well.
    for (int kind : {2, 3, 4, 18, 19, 10})
        EXPECT_EQ(ReadSettingsText(kind, 999, text.c_str(), read.Records(), &selection, nullptr), -30) << kind;
    ExpectSameSettings(read.settings, before);
    // Kinds 0, 1, 5 and 25 give -13 instead.
    for (int kind : {0, 1, 5, 25})
        EXPECT_EQ(ReadSettingsText(kind, 999, text.c_str(), read.Records(), &selection, nullptr), -13) << kind;
}

TEST(SettingsFile, StomexReadsItsFileTypedSxAndTypedDv)
{
    // Kind 9 accepts either type text and reads the same settings, mask 0xB2 both times.
    for (const char* type : {"SX", "DV"}) {
        const std::string text = std::string("type=\"") + type +
                                 "\"\r\nsn=\"SX-9\"\r\ncontr=\"5\"\r\nfvals=\"1 2\"\r\nunits=\"2\"\r\n";
        FileRecordsHolder h;
        std::uint32_t selection = 0;
        ASSERT_EQ(ReadSettingsText(STOMEX, 150, text.c_str(), h.Records(), &selection, nullptr), 1) << type;
        EXPECT_EQ(h.settings.mask, 0xB2u);
        EXPECT_STREQ(h.settings.fvals, "1 2");
    }
}

TEST(SettingsFile, Kind22ReadsItsCalibrationBackIntoTheEntriesItCameFrom)
{
    FileRecordsHolder written;
    // Entry 6 is left empty between filled entries. Mask 0x4 writes cal01 to cal20.
    for (int e : {0, 1, 2, 3, 4, 5, 7})
        std::snprintf(written.settings.cal[e], sizeof written.settings.cal[e], "entry %d", e);
    written.settings.mask = 0x4;
    const std::string text = FormatSettingsFile(HY4TDL, written.Records());
    FileRecordsHolder read;
    std::uint32_t selection = 0;
    // Every entry, the empty entry 6 and those after it included, returns to the index it came
    // from.
    ASSERT_EQ(ReadSettingsText(HY4TDL, 250, text.c_str(), read.Records(), &selection, nullptr), 1);
    for (int e = 0; e < kCalibrationEntries; ++e)
        EXPECT_STREQ(read.settings.cal[e], written.settings.cal[e]) << e;
    EXPECT_EQ(read.settings.mask, 0x4u);
}

TEST(SettingsFile, Kind22FileNumberedFromZeroReadsAsBefore)
{
    // A file numbered from cal00 is read the older way: cal00 goes to cal[0], and the empty cal02
    // ends the reading, so cal03's "d" is not kept.
    const char* text = "type=\"HY4TDL\"\r\ncal00=\"a\"\r\ncal01=\"b\"\r\ncal02=\"\"\r\ncal03=\"d\"\r\n";
    FileRecordsHolder h;
    std::uint32_t selection = 0;
    ASSERT_EQ(ReadSettingsText(HY4TDL, 250, text, h.Records(), &selection, nullptr), 1);
    EXPECT_STREQ(h.settings.cal[0], "a");
    EXPECT_STREQ(h.settings.cal[1], "b");
    EXPECT_STREQ(h.settings.cal[3], "");
    EXPECT_EQ(h.settings.mask, 0x4u);
}

TEST(SettingsFile, TauAndHadjCountOnlyTogether)
{
    FileRecordsHolder h;
    std::uint32_t selection = 0;
    // tau's 5 is stored, but with hadj empty the mask stays 0.
    ASSERT_EQ(ReadSettingsText(HLITE, 150, "type=\"HLITE\"\r\ntau=\"5\"\r\nhadj=\"\"\r\n", h.Records(), &selection,
                               nullptr),
              1);
    EXPECT_EQ(h.settings.tau, 5);
    EXPECT_EQ(h.settings.mask, 0u);
}

TEST(SettingsFile, LumiraBefore200KeepsOnlyItsOwnSettings)
{
    FileRecordsHolder written;
    FillEverySetting(written.settings);
    written.settings.mask = 0xFFFFFFFFu;
    // Written with every bit set, then read back as version 199.
    const std::string text = FormatSettingsFile(LX9, written.Records());
    FileRecordsHolder read;
    std::uint32_t selection = 0;
    // Below version 200, kind 8 keeps only 0x7000400. sn, whose bit 0x2 belongs to the version 200
    // selection 0x7000C12, stays empty.
    ASSERT_EQ(ReadSettingsText(LX9, 199, text.c_str(), read.Records(), &selection, nullptr), 1);
    EXPECT_EQ(read.settings.mask, 0x7000400u);
    EXPECT_STREQ(read.settings.sn, "");
}

TEST(SettingsFile, RecordsFromTheFileText)
{
    TempLogFile log("orva-settings-file-", 30);
    RecordList list;
    // The stale record must be replaced, not kept beside the new ones.
    FillRecords(&list, {"stale"});
    const char* text = "eqn00=\"a x\"\r\neqn01=\"b y\"\r\neqn02=\"\"\r\neqn03=\"d\"\r\nuser00=\"u\"\r\n";
    // eqn02 is empty, so reading stops there, and eqn03's "d" is counted among the 4 the log
    // reports but not taken. user00 is ignored.
    EXPECT_EQ(ReadRecordsFromText(&list, kRecordEquation, text, log.get()), 1);
    EXPECT_EQ(RecordTexts(list), (std::vector<std::string>{"a x", "b y"}));
    EXPECT_TRUE(log.Has("GetRecords_File found a non-null \"eqn\" set"));
    EXPECT_TRUE(log.Has("GetRecords_File found \"eqn\" 1 as \"b y\""));
    EXPECT_TRUE(log.Has("GetRecords_File retrieved 2 of 4 \"eqn\" records"));

    // A text with no user lines gives 0. The unknown type 3 gives -11.
    EXPECT_EQ(ReadRecordsFromText(&list, kRecordUser, "eqn00=\"a\"\r\n", log.get()), 0);
    EXPECT_TRUE(log.Has("GetRecords_File found no \"user\" records in instrument"));
    EXPECT_EQ(ReadRecordsFromText(&list, 3, text, log.get()), -11);
    EXPECT_TRUE(log.Has("GetRecords_File found an unexpected record type \"3\""));
}

// --- Only the settings read are written ---

TEST(SettingsFile, SettingsNotReadHaveNoLine)
{
    FileRecordsHolder h;
    FillEverySetting(h.settings);
    h.settings.mask = 0x2 | 0x10;  // the serial number and the contrast were read
    const std::string text = FormatSettingsFile(TALLIX, h.Records());
    // The whole file after the header is type, sn and contr, with no line for any setting outside
    // the mask.
    EXPECT_EQ(text.substr(std::strlen(kSettingsFileHeader)),
              "type=\"TX\"\r\nsn=\"" + std::string(h.settings.sn) + "\"\r\ncontr=\"" +
                  std::to_string(h.settings.contr) + "\"\r\n");

    LoggerSettings l{};
    // The logger formatter does the same with validMask and writes name and sn only.
    FillLogger(l, "Kelox", 0x1 | 0x2);
    EXPECT_EQ(FormatLoggerLines(l), "type=\"Kelox\"\r\nname=\"NORTH3\"\r\nsn=\"SN-20391\"\r\n");
}

TEST(SettingsFile, EveryLineOfASettingReadIsKept)
{
    // Settings that take more than one line keep them all.
    FileRecordsHolder h;
    FillEverySetting(h.settings);
    h.settings.mask = 0x40000000 | 0x400000;  // tau and hadj; p with pv and c76
    const std::string vapra = FormatSettingsFile(VAPRA, h.Records());
    // The p bit brings three lines, and the tau and hadj bit two.
    for (const char* key : {"\r\nfvals=", "\r\nuvals=", "\r\ncalprefs=", "\r\ntau=", "\r\nhadj="})
        EXPECT_NE(vapra.find(key), std::string::npos) << key;
    LoggerSettings l{};
    // ADC15's one bit writes both its slopes line and its offsets line.
    FillLogger(l, "Kelox", 0x4000000);
    const std::string logger = FormatLoggerLines(l);
    EXPECT_NE(logger.find("ADC15 slopes="), std::string::npos);
    EXPECT_NE(logger.find("ADC15 offsets="), std::string::npos);
}

// --- The digital sensor's type and calibration 3 ---

TEST(SettingsFile, SensorTypeAndCalibration3FollowTheOlderLines)
{
    FileRecordsHolder written;
    written.sensor.address = '2';
    SET_TEXT(written.sensor.calibration, "c1");
    SET_TEXT(written.sensor.calibration2, "c2");
    SET_TEXT(written.sensor.sn, "S-1");
    written.sensor.type = 93;
    SET_TEXT(written.sensor.calibration3, "3 3 3");
    written.sensor.calibration3Present = true;
    const std::string text = FormatSettingsFile(QUORIN_TE, written.Records());
    // sensorType and calibration3 come after sn, at the end. That keeps the first "calibration" in
    // the file on calibration 1's line.
    const std::string tail = "sn=\"S-1\"\r\nsensorType=\"93\"\r\ncalibration3=\"3 3 3\"\r\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // An older reader's plain search still finds its keys in their own lines.
    EXPECT_EQ(text.find("calibration"), text.find("\r\ncalibration=\"c1\"") + 2);
    // "sensorType" does not contain "sn", so the first "sn" found is the sn line itself.
    EXPECT_EQ(text.find("sn"), text.find("\r\nsn=\"S-1\"") + 2);

    FileRecordsHolder read;
    std::uint32_t selection = 0;
    ASSERT_EQ(RoundTrip(QUORIN_TE, written, read, &selection), 1);
    // The type, the flag and calibration3 come back, and calibration2 stays intact beside them.
    EXPECT_EQ(read.sensor.type, 93);
    EXPECT_TRUE(read.sensor.calibration3Present);
    EXPECT_STREQ(read.sensor.calibration3, "3 3 3");
    EXPECT_STREQ(read.sensor.calibration2, "c2");
}

TEST(SettingsFile, OlderSensorFileHasNoTypeAndNoCalibration3)
{
    FileRecordsHolder h;
    const char* text = "type=\"Digital Sensor\"\r\nidentity=\"x\"\r\naddress=\"1\"\r\naddressInt=\"49\"\r\n"
                       "calibration=\"c1\"\r\ncalibration2=\"c2\"\r\nsn=\"S-1\"\r\n";
    // An older file without those lines still reads, with type 0 and no calibration3.
    ASSERT_EQ(ReadSensorSettingsText(text, &h.sensor), 1);
    EXPECT_EQ(h.sensor.type, 0);
    EXPECT_FALSE(h.sensor.calibration3Present);
    EXPECT_STREQ(h.sensor.calibration, "c1");
    EXPECT_STREQ(h.sensor.calibration2, "c2");
}

// --- Damaged values ---

TEST(SettingsFile, DamagedValuesAreNotHeldAndAreNamed)
{
    struct Case {
        const char* name;
        std::string text;
        bool held;
    };
    // Held cases are plain decimal integers within the int32 range. A cut line, a missing closing
    // quote, a control character, too many digits, or any extra or foreign character makes the
    // value damaged.
    const Case cases[] = {
        {"whole", "contr=\"12\"\r\n", true},
        {"cut at the end", "contr=\"12", false},
        {"no closing quote", "contr=\"12\r\nlang=\"1\"\r\n", false},
        {"control character", "contr=\"1\x02\"\r\n", false},
        {"beyond 32 bits", "contr=\"2147483648\"\r\n", false},
        {"far beyond", "contr=\"-99999999999999999999\"\r\n", false},
        {"the largest", "contr=\"2147483647\"\r\n", true},
        // Every form a writer of the file ever gave a number ("%ld") reads.
        {"negative", "contr=\"-12\"\r\n", true},
        {"zero", "contr=\"0\"\r\n", true},
        {"the smallest", "contr=\"-2147483648\"\r\n", true},
        // A value edited into something that is no number is damaged, never 0.
        {"a word", "contr=\"eleven\"\r\n", false},
        {"digits then letters", "contr=\"12abc\"\r\n", false},
        {"a sign alone", "contr=\"-\"\r\n", false},
        {"an exponent", "contr=\"1e3\"\r\n", false},
        {"hexadecimal", "contr=\"0x10\"\r\n", false},
        {"two numbers", "contr=\"1 2\"\r\n", false},
    };
    for (const Case& c : cases) {
        FileRecordsHolder h;
        // contr starts at 5 so each damaged case can show the field left alone.
        h.settings.contr = 5;
        std::vector<std::string> damaged;
        std::uint32_t selection = 0;
        const std::string text = "type=\"TX\"\r\n" + c.text;
        ASSERT_EQ(ReadSettingsText(TALLIX, 173, text.c_str(), h.Records(), &selection, nullptr, &damaged), 1)
            << c.name;
        // 0x10 is contr's bit in this kind's mask.
        EXPECT_EQ((h.settings.mask & 0x10) != 0, c.held) << c.name;
        // A damaged value is named in damaged, and a held one leaves that list empty.
        EXPECT_EQ(damaged, c.held ? std::vector<std::string>{} : std::vector<std::string>{"contr"}) << c.name;
        if (!c.held) {
            EXPECT_EQ(h.settings.contr, 5) << c.name;
        }
    }
    // A text value likewise.
    FileRecordsHolder h;
    std::vector<std::string> damaged;
    std::uint32_t selection = 0;
    // name holds a control character and sn is cut at the end, so both are damaged. The list gives
    // sn before name, nothing enters the mask, and name stays empty.
    ASSERT_EQ(ReadSettingsText(TALLIX, 173, "type=\"TX\"\r\nname=\"AB\x01\"\r\nsn=\"TX-1", h.Records(), &selection,
                               nullptr, &damaged),
              1);
    EXPECT_EQ(damaged, (std::vector<std::string>{"sn", "name"}));
    EXPECT_EQ(h.settings.mask, 0u);
    EXPECT_STREQ(h.settings.name, "");
}

// --- A file an earlier version wrote ---

TEST(SettingsFile, FileOfAnEarlierVersionReadsAsBefore)
{
    // Written with every line, read or not: the reader takes what its kind
    // reads, the empty and zero lines of settings never read included.
    const std::string earlier = ReadFile(FixturePath("TX-earlier.settings.txt"));
    ASSERT_FALSE(earlier.empty());
    FileRecordsHolder h;
    std::uint32_t selection = 0;
    std::vector<std::string> damaged;
    // The earlier file also holds empty or zero lines for settings kind 14 never reads. None of
    // them counts as damaged, and the mask is exactly kind 14's selection 0x2C0013, the same as in
    // the round trip.
    ASSERT_EQ(ReadSettingsText(TALLIX, 173, earlier.c_str(), h.Records(), &selection, nullptr, &damaged), 1);
    EXPECT_TRUE(damaged.empty());
    EXPECT_EQ(h.settings.mask, 0x2C0013u);
    EXPECT_STREQ(h.settings.name, "RDR-7");
    EXPECT_STREQ(h.settings.sn, "TX12345");
    EXPECT_EQ(h.settings.contr, 42);
    EXPECT_STREQ(h.settings.cal[1], "cal B");
}
