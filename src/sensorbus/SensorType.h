#pragma once

#include <cstdint>

// The type code of a digital sensor, one byte. The sensor reports it as a
// number or as the character of that code; the types named here are those
// whose identity or calibration is handled differently.
enum SensorType : std::uint8_t {
    kSensorTypeUnknown = 0,
    kSensorTypeBackslash = 92,  // '\\'  reads and writes calibration 2
    kSensorTypeBracket = 93,    // ']'   calibrations 2 and 3
    kSensorPluvo1 = 94,         // '^'   has no calibration
    kSensorTypeG = 103,         // 'g'   calibration 2
    kSensorTypeH = 104,         // 'h'   calibration 2
    kSensorTypeK = 107,         // 'k'   calibration 2
    kSensorTypeL = 108,         // 'l'   reads calibration 2 but never writes it
    kSensorTypeT = 116,         // 't'   old calibration 1 converted below version 340
    kSensorTypeU = 117,         // 'u'   likewise
    kSensorTypeW = 119,         // 'w'   calibration 2, with its own defaults
    kSensorTypeX = 120,         // 'x'   calibration 2 defaults, no -1 in calibration 1
    kSensorTypeY = 121,         // 'y'   calibration 2, which must be readable
    kSensorNivoe = 122,         // 'z'   as 120
    kSensorQXM = 125,           // '}'   known from its model field "QX-M  "
    kSensorQXE = 127,           //       known from its model field "QX-E  "
};
