#pragma once

#include <cstdint>

#include "sensorbus/SensorType.h"

// Reading the answers of a digital sensor on the SDI-12 bus. Every answer
// begins with the sensor's address character and ends with "\r\n"; the
// functions here take the answer text as the sensor bus received it
// (terminated, usually still with its "\r\n") and never touch a port.

// The calibration-2 tables a sensor of some types must carry. They are kept
// as answers: the leading "a" stands where a real answer has the address.
extern const char kSDICalibration2Old[];     // "a 1 1.44832 1.91683 2.35961 2.991"
extern const char kSDICalibration2Nivoe[];   // "a 1 1.39619 2.03054 2.54573 2.9907"
extern const char kSDICalibration2TypeW[];   // "a 1 1.4724 2.03944 2.5652 2.9907"

// The answer to "?I!": address, two-digit SDI-12 version, then vendor (8),
// model (6), sensor version (3) and the rest. Fills address (when given),
// the identification (from the fourth character, at most size - 1
// characters, cut at the carriage return) and the sensor version, the
// decimal number of characters 18 to 20 (0 when they are not all digits).
void SDIParseIdentification(const char* answer, char* address, char* identification, unsigned size,
                            std::uint32_t* version);

// The answer to "?X8!": address, an optional blank, then the type as a
// decimal number of at most three digits or as one character. Returns false
// (type untouched) when the answer holds no type at all.
bool SDIParseSensorType(const char* answer, std::uint8_t* type);

// The type that the model field of an identification names ("Nivoe "
// 122, "QX-M  " 125, "QX-E  " 127), or 0.
std::uint8_t SDITypeFromIdentification(const char* identification);

// The text of an answer: after the address, one leading blank skipped, at
// most size - 1 characters, cut at the carriage return. Returns its length.
unsigned SDIAnswerText(const char* answer, char* out, unsigned size);

// True when the answer holds nothing after the address but its carriage
// return (or nothing at all).
bool SDIAnswerIsBare(const char* answer);

// For the types whose calibration 1 must not hold -1: every "-1 " and a
// final "-1\r" are made to read "+0 " and "+0\r". Returns true when anything
// was changed.
bool SDIRemoveMinusOne(char* answer);

// Whether a type reads calibration 2 ("?Xa!"), writes it back ("?Xb%s!"),
// has calibration 3 ("?XO!"), has no calibration at all, or converts old
// calibration 1 texts.
bool SDIReadsCalibration2(std::uint8_t type);
bool SDIWritesCalibration2(std::uint8_t type);
bool SDIHasCalibration3(std::uint8_t type);
bool SDIHasNoCalibration(std::uint8_t type);
bool SDIConvertsOldCalibration(std::uint8_t type, std::uint32_t version);

// The calibration-2 answer to keep for a type and sensor version, given the
// sensor's answer (null or empty when the query failed): the answer itself,
// or one of the tables above in its place (then *defaulted is set).
const char* SDICalibration2Answer(std::uint8_t type, std::uint32_t version, const char* answer, bool* defaulted);

// Rewrites an old calibration-1 text (nine numbers) into the form of newer
// sensors: f0, the offset and slope of the f1..f2 span, 0, the mean of f4
// and f5, f8. Numbers that cannot be read count as 0, and so does a span of
// zero width (no division by zero). Returns the length written into out.
unsigned SDIConvertCalibrationText(const char* text, char* out, unsigned size);
