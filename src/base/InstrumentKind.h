#pragma once

#include <cstdint>

// The instrument kinds the updater knows. One build serves one kind; this
// build serves TALLIX (14), the handheld reader.
enum InstrumentKind : std::int8_t {
    UNKNOWN = 0,
    KELO = 1,
    KELOB = 2,
    KELOX = 3,
    PELLORA = 4,
    QUARROW = 5,
    HLITE = 6,
    CALORET = 7,
    LX9 = 8,
    STOMEX = 9,
    QUORIN_TE = 10,
    SORBEL = 11,
    HQB = 12,
    QCD = 13,
    TALLIX = 14,
    HY4 = 15,
    VAPRA = 16,
    PSYRA = 17,
    TELVO = 18,
    GORVIK = 19,
    PRETIA = 20,
    VERDEL = 21,
    HY4TDL = 22,
    PERMEON = 23,
    PUMPEX = 24,
    END = 25,
};

// The kind this build serves.
constexpr InstrumentKind kBuildKind = TALLIX;
