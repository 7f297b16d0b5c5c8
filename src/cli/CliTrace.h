#pragma once

#include <string>

// orvabsl --trace: the line trace of every serial channel on stderr, one
// line per event, "orvabsl: HH:MM:SS.mmm " and the event (see
// serial/SerialTrace.h). Installed once, before the command runs.
void CliInstallTrace();

// orvabsl --record FILE: every event of every serial channel as a JSON line
// in FILE (serial/SerialTrace.h, SerialRecordLine), beside the trace when
// that is on too. The file is created 0600; a symbolic link, a FIFO or a
// device is refused. 0, or -errno when the file cannot be had (*refusal,
// when given, then says why in words). A write that fails later is warned
// of once on stderr.
int CliInstallRecording(const std::string& path, std::string* refusal = nullptr);
