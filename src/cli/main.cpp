// orvabsl: the headless front end of the updater.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "cli/CliTrace.h"
#include "base/OrvaResult.h"
#include "orva_version.h"

namespace {

void PrintHelp()
{
    std::printf(
        "usage: orvabsl COMMAND [OPTIONS]\n"
        "       orvabsl --trace COMMAND [OPTIONS]\n"
        "       orvabsl --record FILE COMMAND [OPTIONS]\n"
        "       orvabsl --version | --help\n\n"
        "Firmware updater for the instruments of Corvane Devices, headless.\n\n"
        "  --trace  show on stderr every byte written to and read from the serial port,\n"
        "           with the time (HH:MM:SS.mmm), the port and the direction (-> written,\n"
        "           <- read), loader frames decoded; the APN password and the\n"
        "           authentication key are shown as ********. Never in the log.\n"
        "  --record FILE  write every exchange on the serial port to FILE as JSON lines\n"
        "           (time in ms, event, port, baud, bytes; secrets masked as in the\n"
        "           trace), to be played back by 'orvasim --replay FILE'.\n\n"
        "commands:\n");
    for (const CliCommand& command : CliRegistry::All()) std::printf("  %-16s %s\n", command.name, command.summary);
    std::printf("\n'orvabsl COMMAND --help' describes a command's options.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Global options come before the command.
    for (;;) {
        if (argc >= 2 && std::strcmp(argv[1], "--trace") == 0) {
            CliInstallTrace();
            argv[1] = argv[0];
            --argc;
            ++argv;
        } else if (argc >= 2 && std::strcmp(argv[1], "--record") == 0) {
            if (argc < 3) {
                std::fprintf(stderr, "orvabsl: --record needs a file (see 'orvabsl --help')\n");
                return 2;
            }
            if (const int r = CliInstallRecording(argv[2]); r < 0) {
                std::fprintf(stderr, "orvabsl: error %d: the recording %s could not be created: %s\n", r, argv[2],
                             std::strerror(-r));
                return 1;
            }
            argv[2] = argv[0];
            argc -= 2;
            argv += 2;
        } else {
            break;
        }
    }
    if (argc < 2) {
        PrintHelp();
        return 2;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
        std::printf("orvabsl %s\n", ORVABSL_FILE_VERSION);
        return 0;
    }
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 || std::strcmp(first, "help") == 0) {
        if (argc > 2 && std::strcmp(first, "help") == 0) {
            if (const CliCommand* command = CliRegistry::Find(argv[2])) {
                CliPrintUsage(*command);
                return 0;
            }
        }
        PrintHelp();
        return 0;
    }
    const CliCommand* command = CliRegistry::Find(first);
    if (!command) {
        std::fprintf(stderr, "orvabsl: unknown command '%s' (see 'orvabsl --help')\n", first);
        if (CliJsonWanted(argc, argv))
            CliJsonLine(CliJsonError(kResultBadArgument, "unknown command '" + std::string(first) + "'", {{"usage", true}}));
        return 2;
    }
    return command->run(argc - 1, argv + 1);
}
