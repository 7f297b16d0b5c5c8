#pragma once

// Asks a simulated instrument's firmware one command over its pseudo-terminal,
// from outside the updater: the way the end-to-end tests look at what an
// orvabsl command left behind.

#include <string>

#include "serial/OrvaSerial.h"

// Asks the instrument's firmware one command; it may still be restarting,
// so a silent instrument is asked again for a while.
inline std::string AskFirmware(const std::string& port, const std::string& command)
{
    OrvaSerial channel(nullptr);
    if (channel.OSOpen(port.c_str(), 9600) != 1) return "(port not opened)";
    std::string answer;
    for (int attempt = 0; attempt < 30 && answer.find('>') == std::string::npos; ++attempt) {
        channel.OSPurge();
        unsigned written = 0;
        channel.OSWrite(command.data(), static_cast<int>(command.size()), &written);
        channel.OSWait(200, '>');
        char buffer[256];
        unsigned size = 0;
        channel.OSRead(buffer, sizeof buffer, &size);
        answer.assign(buffer, size);
    }
    channel.OSClose();
    return answer;
}
