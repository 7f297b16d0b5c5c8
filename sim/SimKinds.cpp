#include "SimKinds.h"

#include <cstdio>

namespace {

const char* const kCodes[kSimLastKind + 1] = {
    "",       "KELO",     "KELOB", "KELOX", "PL",  "QW",     "HLITE",  "CR",     "LX9",
    "SX",     "QUORIN-TE", "SRBL", "HQB",   "QCD", "TX",     "HY4",    "Vapra",  "Psyra",
    "TELVO",  "GVK",      "PRETIA", "VERDEL", "HY4TDL", "PXW", "PUMPEX",
};

}  // namespace

const char* SimKindCode(int kind)
{
    return kind >= kSimFirstKind && kind <= kSimLastKind ? kCodes[kind] : "";
}

bool SimKindIsLogger(int kind)
{
    switch (kind) {
        case kSimKelo:
        case kSimKelob:
        case kSimKelox:
        case kSimPellora:
        case kSimTelvo:
        case kSimGorvik:
            return true;
        default:
            return false;
    }
}

int SimVersionNumber(const std::string& versionText)
{
    int major = 0, minor = 0, patch = 0;
    const int read = std::sscanf(versionText.c_str(), "%*s %d.%1d%1d", &major, &minor, &patch);
    if (read < 2) return 0;
    return major * 100 + minor * 10 + (read >= 3 ? patch : 0);
}

std::string SimVersionString(int version)
{
    char text[24];
    std::snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
    return text;
}
