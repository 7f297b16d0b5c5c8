// The sensor bus's reading of SDI-12 answers, without a port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sensorbus/SDI12Parse.h"

TEST(SDI12Parse, IdentificationStartsAfterAddressAndSdiVersion)
{
    // The address starts as 'x' so that a written address shows.
    char address = 'x';
    // 37 bytes: the 36-character field plus the terminator.
    char identification[37];
    std::uint32_t version = 1;
    // The answer is the address, two characters of SDI version ("14") and then the identification;
    // the three characters after an 8-character vendor and a 6-character model field ("CORVANE "
    // and "Nivoe ") give the version 356.
    SDIParseIdentification("314CORVANE Nivoe 356SN0042\r\n", &address, identification, sizeof identification,
                           &version);
    EXPECT_EQ(address, '3');
    EXPECT_STREQ(identification, "CORVANE Nivoe 356SN0042");
    EXPECT_EQ(version, 356u);

    // The field holds 36 characters at most; the version field still counts.
    SDIParseIdentification("014CORVANE DS-116401ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", &address, identification,
                           sizeof identification, &version);
    // The field stops at 36 although the buffer could hold one more character.
    EXPECT_EQ(std::strlen(identification), 36u);
    EXPECT_STREQ(identification, "CORVANE DS-116401ABCDEFGHIJKLMNOPQRS");
    // The version comes from the characters after "DS-116" in the same way, 401, even though the
    // text is cut later on.
    EXPECT_EQ(version, 401u);

    // Too short for a version field, or not digits there: version 0.
    SDIParseIdentification("014CORVANE\r\n", nullptr, identification, sizeof identification, &version);
    EXPECT_STREQ(identification, "CORVANE");
    EXPECT_EQ(version, 0u);
    // "3x6" is not three digits, so the version is 0.
    SDIParseIdentification("014CORVANE Nivoe 3x6\r\n", nullptr, identification, sizeof identification, &version);
    EXPECT_EQ(version, 0u);
}

TEST(SDI12Parse, SensorTypeAsNumberOrCharacter)
{
    struct Case {
        const char* answer;
        bool found;
        unsigned type;
    };
    // The type is either up to three digits, with or without a blank after the address, or one
    // character whose code is the type: 'z' is 122 and '^' is 94. "1225" reads only 122 and "12x"
    // stops at 12.
    const Case cases[] = {
        {"0 122\r\n", true, 122}, {"0122\r\n", true, 122}, {"0z\r\n", true, 122}, {"0 z\r\n", true, 122},
        {"0^\r\n", true, 94},     {"a 93\r\n", true, 93},  {"0 1225\r\n", true, 122}, {"0 12x\r\n", true, 12},
        {"0\r\n", false, 0},      {"0 \r\n", false, 0},    {"0", false, 0},           {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::uint8_t type = 0;
        EXPECT_EQ(SDIParseSensorType(c.answer, &type), c.found);
        EXPECT_EQ(type, c.type);
    }
}

TEST(SDI12Parse, TypeFromTheModelField)
{
    // The type comes from the 6-character model field after the 8-character vendor: "Nivoe " gives
    // 122, "QX-M  " 125 and "QX-E  " 127, and any other field gives 0.
    EXPECT_EQ(SDITypeFromIdentification("CORVANE Nivoe 356"), 122);
    EXPECT_EQ(SDITypeFromIdentification("CORVANE QX-M  410"), 125);
    EXPECT_EQ(SDITypeFromIdentification("CORVANE QX-E  410"), 127);
    EXPECT_EQ(SDITypeFromIdentification("CORVANE Nivoe"), 0);  // the model field is six characters
    EXPECT_EQ(SDITypeFromIdentification("CORVANE DS-116406"), 0);
    EXPECT_EQ(SDITypeFromIdentification(""), 0);
}

TEST(SDI12Parse, AnswerTextSkipsAddressAndOneBlank)
{
    // Eight bytes hold at most seven characters plus the terminator.
    char text[8];
    // The result is the length of the copied text, without the address and the CR LF.
    EXPECT_EQ(SDIAnswerText("0 SN12\r\n", text, sizeof text), 4u);
    EXPECT_STREQ(text, "SN12");
    // Only one blank is skipped, so a second blank stays at the front.
    EXPECT_EQ(SDIAnswerText("0  two\r\n", text, sizeof text), 4u);
    EXPECT_STREQ(text, " two");
    // Cut to the buffer: 10 characters become "abcdefg", 7.
    EXPECT_EQ(SDIAnswerText("0abcdefghij\r\n", text, sizeof text), 7u);
    EXPECT_STREQ(text, "abcdefg");
    EXPECT_EQ(SDIAnswerText("0\r\n", text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    // An answer that is only the address, with or without CR LF, is bare.
    EXPECT_TRUE(SDIAnswerIsBare("0\r\n"));
    EXPECT_TRUE(SDIAnswerIsBare("0"));
    EXPECT_FALSE(SDIAnswerIsBare("0 S\r\n"));
}

TEST(SDI12Parse, MinusOneReadsPlusZero)
{
    struct Case {
        const char* answer;
        const char* after;
        bool changed;
    };
    // Only a value that is exactly "-1", followed by a blank or by the final "\r", becomes "+0";
    // both are two characters, so the answer is rewritten in place without changing its length.
    const Case cases[] = {
        {"0 0.5 -1 2.0 -1\r\n", "0 0.5 +0 2.0 +0\r\n", true},
        {"0 -1 -1 3\r\n", "0 +0 +0 3\r\n", true},
        {"0 1 2 -1\r", "0 1 2 +0\r", true},
        {"0 -1.5 -10 -12\r\n", "0 -1.5 -10 -12\r\n", false},
        {"0 4 -1x\r\n", "0 4 -1x\r\n", false},
        {"0 -1\r 7\r\n", "0 -1\r 7\r\n", false},  // only a final "-1\r"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        char answer[64];
        std::strcpy(answer, c.answer);
        EXPECT_EQ(SDIRemoveMinusOne(answer), c.changed);
        EXPECT_STREQ(answer, c.after);
    }
}

TEST(SDI12Parse, WhatEachTypeReadsAndWrites)
{
    // All ten of these types read calibration 2, and every one of them but 108 writes it back.
    for (unsigned type : {92u, 93u, 103u, 104u, 107u, 108u, 119u, 120u, 121u, 122u}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(SDIReadsCalibration2(static_cast<std::uint8_t>(type)));
        EXPECT_EQ(SDIWritesCalibration2(static_cast<std::uint8_t>(type)), type != 108u);
    }
    for (unsigned type : {0u, 94u, 116u, 117u, 125u, 97u})
        EXPECT_FALSE(SDIReadsCalibration2(static_cast<std::uint8_t>(type))) << type;
    EXPECT_TRUE(SDIHasCalibration3(93));
    EXPECT_FALSE(SDIHasCalibration3(92));
    EXPECT_TRUE(SDIHasNoCalibration(94));
    EXPECT_FALSE(SDIHasNoCalibration(93));
    // The conversion applies to 116 and 117 below version 340: 339 converts, 340 does not, and 122
    // does not at any version.
    EXPECT_TRUE(SDIConvertsOldCalibration(116, 339));
    EXPECT_TRUE(SDIConvertsOldCalibration(117, 100));
    EXPECT_FALSE(SDIConvertsOldCalibration(116, 340));
    EXPECT_FALSE(SDIConvertsOldCalibration(122, 300));
}

TEST(SDI12Parse, CalibrationTwoDefaultsByTypeAndVersion)
{
    const std::string oldTable = kSDICalibration2Old;
    const std::string nivoe = kSDICalibration2Nivoe;
    const std::string typeW = kSDICalibration2TypeW;
    // The three default tables, as the cases below expect them to be returned whole.
    EXPECT_EQ(oldTable, "a 1 1.44832 1.91683 2.35961 2.991");
    EXPECT_EQ(nivoe, "a 1 1.39619 2.03054 2.54573 2.9907");
    EXPECT_EQ(typeW, "a 1 1.4724 2.03944 2.5652 2.9907");

    // own is a full answer that matches none of the tables; sensorOld is the old table as a sensor
    // at address 0 would send it.
    const std::string own = "0 1 1.5 2.0 2.5 3.0\r\n";
    const std::string sensorOld = "0 1 1.44832 1.91683 2.35961 2.991\r\n";
    struct Case {
        unsigned type;
        unsigned version;
        const char* answer;  // null: the query failed
        std::string kept;
        bool defaulted;
    };
    const Case cases[] = {
        // 120 and 122: short or missing answers take the table of their version.
        {122, 355, "0 1\r\n", oldTable, true},
        {122, 360, "0 1\r\n", nivoe, true},
        {120, 399, nullptr, nivoe, true},
        {122, 400, "0 1\r\n", "0 1\r\n", false},
        {122, 400, nullptr, "", false},
        {122, 355, own.c_str(), own, false},
        // Within 356 to 399 only the old table is kept; anything else is replaced.
        {122, 360, own.c_str(), nivoe, true},
        {122, 360, sensorOld.c_str(), sensorOld, false},
        {122, 410, own.c_str(), own, false},
        // 119 has its own window, 353 to 401.
        {119, 352, "0\r\n", oldTable, true},
        {119, 353, "0\r\n", typeW, true},
        {119, 401, own.c_str(), typeW, true},
        {119, 401, sensorOld.c_str(), sensorOld, false},
        {119, 402, own.c_str(), own, false},
        // Other types keep what they got.
        {92, 300, "0 1\r\n", "0 1\r\n", false},
        {121, 360, own.c_str(), own, false},
    };
    // Version 400 and above never gets a default: a short answer is kept as it is, and a failed
    // query gives an empty text.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.version) + " " + (c.answer ? c.answer : "-"));
        // defaulted starts as the opposite of the expected value, so the function must write it
        // for the check to pass.
        bool defaulted = !c.defaulted;
        EXPECT_EQ(SDICalibration2Answer(static_cast<std::uint8_t>(c.type), c.version, c.answer, &defaulted), c.kept);
        EXPECT_EQ(defaulted, c.defaulted);
    }
}

TEST(SDI12Parse, OldCalibrationConversion)
{
    // 512 characters of output plus the terminator.
    char out[513];
    // f1 = 1 and f2 = 3: offset -1000 * 1 / 2, slope 1000 / 2; mean of f4 and f5.
    SDIConvertCalibrationText("0.25 1 3 0 4 6 0 0 8.5", out, sizeof out);
    // Traced: offset -1000 * 1 / (3 - 1) = -500, slope 1000 / 2 = 500, (4 + 6) / 2 = 5.0; the
    // first number is printed with three decimals and the last with one.
    EXPECT_STREQ(out, "0.250 -5.000000e+02 5.000000e+02 0.000000e+00 5.0 8.5");
    // Fewer than nine numbers: the missing ones count as 0, and so do the derived ones.
    SDIConvertCalibrationText("0.25 1 3 0 4 6", out, sizeof out);
    // Here f1 and f2 are present, yet with fewer than nine numbers the derived ones are still 0.
    EXPECT_STREQ(out, "0.250 0.000000e+00 0.000000e+00 0.000000e+00 0.0 0.0");
    SDIConvertCalibrationText("", out, sizeof out);
    EXPECT_STREQ(out, "0.000 0.000000e+00 0.000000e+00 0.000000e+00 0.0 0.0");
    // A span of zero width would divide by zero: nothing derived from it.
    SDIConvertCalibrationText("2 5 5 0 4 6 0 0 1", out, sizeof out);
    EXPECT_STREQ(out, "2.000 0.000000e+00 0.000000e+00 0.000000e+00 0.0 1.0");
    // Never written past the buffer.
    char small[10];
    // The return value is the 9 characters written; the tenth byte holds the terminator, so the
    // text ends in the middle of a number.
    EXPECT_EQ(SDIConvertCalibrationText("0.25 1 3 0 4 6 0 0 8.5", small, sizeof small), 9u);
    EXPECT_STREQ(small, "0.250 -5.");
}
