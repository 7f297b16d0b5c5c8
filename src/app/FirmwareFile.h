#pragma once

#include <string>

#include "app/Operator.h"
#include "app/UpdaterState.h"
#include "base/InstrumentKind.h"
#include "loader/BuiltInImage.h"

class OrvaBSLHost;

// The firmware file functions of firmware-file mode: opening a TI-Text file
// to program instead of the built-in image, and dumping the image held.

inline constexpr const char* kFileErrorTitle = "File Error";

// What a firmware file's name says about it.
struct FirmwareFileName {
    char title[kImageTitleMax + 1];
    InstrumentKind kind;
    std::int32_t version;
};

// Derives title, kind and version from a firmware file's path: TX-1-74.txt
// gives the title "TX-1.74", kind 14 (TX) and version 174. The name is what
// follows the last "/" or "\" of the path.
void ParseFirmwareFileName(const char* path, FirmwareFileName* name);

// Loads a TI-Text firmware file into the host and names the image by the
// file's name. Returns BSLLoadTIFile's result; a failure changes nothing.
int LoadFirmwareFile(OrvaBSLHost& host, const std::string& path);

// The kind of instrument the host's image is for: the kind its name gave,
// and the build's own kind for an image whose name named none.
InstrumentKind FirmwareKind(const OrvaBSLHost& host);

// The "File Error" text for a result of BSLLoadTIFile: kImageNotTIText not a firmware
// file, kResultNoMemory out of memory, anything else could not be opened.
std::string FirmwareFileErrorText(int result, const std::string& caption, const std::string& fileName);

// Loads the file into the host. A failure is told to the operator (kind 1,
// "File Error", the caption taken from the build's name in state) and
// changes nothing. On success a file whose name named no kind is taken as
// one for the reader (FirmwareKind), and state follows the new image:
// instrumentName, updaterFirmwareVersion and the progress step and share; the asterisk sound is played. Returns
// BSLLoadTIFile's result. caption: the window caption, which keeps the build's name.
int OpenFirmwareFile(OrvaBSLHost& host, UpdaterState& state, const std::string& path, const std::string& caption,
                     Operator& op);

// Writes the image held to path; a failure is told (kind 0, "Error",
// "Error saving firmware image: " and the result). Returns BSLWriteTIFile's
// result.
int DumpFirmwareImage(OrvaBSLHost& host, const std::string& path, Operator& op);
