#pragma once

#include <string>

// orvabsl --trace: the line trace of every serial channel on stderr, one
// line per event, "orvabsl: HH:MM:SS.mmm " and the event (see
// serial/SerialTrace.h). Installed once, before the command runs.
void CliInstallTrace();

// orvabsl --record FILE: every event of every serial channel as a JSON line
// in FILE (serial/SerialTrace.h, SerialRecordLine), beside the trace when
// that is on too. 0, or -errno when the file cannot be created.
int CliInstallRecording(const std::string& path);
