#pragma once

#include <string>

#include "app/Operator.h"
#include "app/UpdaterState.h"

class OrvaBSLHost;

// The firmware file functions of firmware-file mode: opening a TI-Text file
// to program instead of the built-in image, and dumping the image held.

inline constexpr const char* kFileErrorTitle = "File Error";

// The "File Error" text for a result of BSLLoadTIFile: -100 not a firmware
// file, -60 out of memory, anything else could not be opened.
std::string FirmwareFileErrorText(int result, const std::string& caption, const std::string& fileName);

// Loads the file into the host. A failure is told to the operator (kind 1,
// "File Error", the caption taken from the build's name in state) and
// changes nothing. On success a file whose name named no kind is taken as
// one for the reader, and state follows the new image: instrumentName,
// firmwareKind, updaterFirmwareVersion, settingsFilePath and the progress
// step and share; the asterisk sound is played. Returns BSLLoadTIFile's
// result.
// caption: the window caption, which keeps the build's name.
int OpenFirmwareFile(OrvaBSLHost& host, UpdaterState& state, const std::string& path, const std::string& caption,
                     Operator& op);

// Writes the image held to path; a failure is told (kind 0, "Error",
// "Error saving firmware image: " and the result). Returns BSLWriteTIFile's
// result.
int DumpFirmwareImage(OrvaBSLHost& host, const std::string& path, Operator& op);
