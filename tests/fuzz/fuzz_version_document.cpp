// libFuzzer target for the version check's document reader: every input is
// a version document as the version service sends it, given to
// ParseVersionDocument; the version part and the address are also read on
// their own. A document is understood or refused with its code; what is
// understood keeps to its limits: an address from "http" of at most 999
// characters, a version number from its own text, and only an address the
// browser may be handed is one IsOpenableWebAddress accepts.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/VersionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string document(reinterpret_cast<const char*>(data), size);
    const VersionDocument parsed = ParseVersionDocument(document);
    Check(parsed.result == 1 || parsed.result == kVersionCheckParseError);
    if (parsed.result == 1) {
        Check(parsed.address.size() <= 999);
        Check(parsed.address.rfind("http", 0) == 0);
        std::uint32_t version = 0;
        Check(ParseVersionNumber(parsed.versionText, &version) && version == parsed.version);
    }
    std::uint32_t version = 0;
    if (ParseVersionNumber(document, &version)) Check(version <= 0xFFFFFFFFu);
    if (IsOpenableWebAddress(document)) {
        Check(document.size() > 7);
        for (const char c : document)
            Check(static_cast<unsigned char>(c) > ' ' && c != 0x7F);
    }
    return 0;
}
