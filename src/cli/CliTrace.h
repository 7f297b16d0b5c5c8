#pragma once

// orvabsl --trace: the line trace of every serial channel on stderr, one
// line per event, "orvabsl: HH:MM:SS.mmm " and the event (see
// serial/SerialTrace.h). Installed once, before the command runs.
void CliInstallTrace();
