// orvabsl ports: lists the serial ports as the window's port list shows them.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "log/OrvaLog.h"
#include "serial/OrvaSerial.h"
#include "log/DisplayText.h"

namespace {

// Declared ahead of its body so the registrar just below can name it.
int RunPorts(const CliArgs& args);

// This static object registers RunPorts under the command word "ports" when the program's statics
// are built.
const CliCommandRegistrar kRegistrar({"ports", RunPorts});

// As many as the window's port list holds.
constexpr unsigned kCapacity = 16;

int RunPorts(const CliArgs& args)
{
    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    OrvaSerial lister(log.get());
    CommPortEntry entries[kCapacity];
    // count goes in holding the array's capacity and is read back afterwards as the number of
    // entries to print.
    unsigned count = kCapacity;
    const int result = lister.CommPortEnum(entries, &count, args.Has("--all"));
    if (CliJsonMode()) {
        // True when text ends with end. For example, "COM3 (busy)" (11 characters) against "
        // (busy)" (7) compares from position 4 and matches.
        const auto endsWith = [](const std::string& text, const char* end) {
            const std::size_t length = std::strlen(end);
            return text.size() >= length && text.compare(text.size() - length, std::string::npos, end) == 0;
        };
        // A negative result prints no line at all, and the command still exits 0.
        for (unsigned i = 0; result >= 0 && i < count; ++i) {
            const std::string label = entries[i].label;
            CliJsonLine({{"port", entries[i].portName},
                         {"label", label},
                         {"busy", endsWith(label, " (busy)")},
                         {"access", !endsWith(label, " (no access)")}});
        }
        return 0;
    }
    // In text mode a failed enumeration and an empty list print the same line, and both exit 0.
    if (result < 0 || count == 0) {
        std::printf("No Comm Ports Found\n");
        return 0;
    }
    for (unsigned i = 0; i < count; ++i)
        std::printf("%s\t%s\n", EscapeControls(entries[i].portName).c_str(), EscapeControls(entries[i].label).c_str());
    return 0;
}

}  // namespace
