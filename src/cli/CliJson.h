#pragma once

// Machine-readable output (--json): each record a command prints is one JSON
// object on a line of its own on stdout, and a failure is the object
// {"error": CODE, "message": TEXT} (besides the usual line on stderr). The
// keys of every command are listed in the README, and their forms in
// docs/orvabsl-output.schema.json.
//
// A command takes "--json" among its flags; CliHandleArgs switches the mode
// on for the run when it was given, so CliFail answers in JSON by itself.

#include <nlohmann/json.hpp>
#include <string>

// Whether the running command was given --json.
bool CliJsonMode();
void CliSetJsonMode(bool on);

// Prints one object as one line on stdout and flushes it. Text that is not
// valid UTF-8 (an instrument may answer any byte) is written with the
// replacement character rather than failing.
void CliJsonLine(const nlohmann::ordered_json& object);

// A text, or null when it is empty: an unknown value is null in every
// output, never "".
nlohmann::ordered_json CliJsonTextOrNull(const std::string& text);

// The error object of a failure: "error" and "message", and the members of
// extra (an object) beside them.
nlohmann::ordered_json CliJsonError(int code, const std::string& message, const nlohmann::ordered_json& extra = nullptr);
