// orvabsl image: shows the firmware image the updater holds (the built-in one
// or a TI-Text file) and dumps it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/CliInstrument.h"
#include "cli/CliSupport.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"

namespace {

int RunImage(const CliArgs& args);

// A namespace-scope object, constructed during static initialization before main runs, that pairs
// the command name "image" with its handler.
const CliCommandRegistrar kRegistrar({"image", RunImage});

int RunImage(const CliArgs& args)
{
    // A FIFO or a device at OUT would hold the dump up forever, or swallow it.
    if (args.Has("--dump")) {
        // The output path is checked before the log is opened or the image prepared, so an
        // unusable path fails before any work is done.
        const std::string unusable = CliNotARegularFile(args.Get("--dump"));
        if (!unusable.empty()) return CliFail(CliNotARegularFileCode(args.Get("--dump")), "--dump: " + unusable);
    }

    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    OrvaBSLHost host(log.get());
    // A non-negative value is the exit status to end with at once; only a negative one means the
    // image is ready and the command goes on.
    const int prepared = CliPrepareImage(host, log.get(), args, CliFileName::BaseName);
    if (prepared >= 0) return prepared;
    if (args.Has("--dump")) {
        const std::string path = args.Get("--dump");
        const int result = host.BSLWriteTIFile(path.c_str());
        if (result < 0)
            return CliFail(result,
                           "could not write \"" + path + "\": " + ExplainResult(result, ResultOrigin::FirmwareImage));
    }

    // Every byte is summed as unsigned, so 0xFF adds 255 rather than -1; 64 bits hold the sum for
    // any 32-bit length, since 2^32 × 255 < 2^64.
    std::uint64_t sum = 0;
    const char* text = host.ImageText();
    for (std::uint32_t i = 0; i < host.ImageLength(); ++i)
        sum += static_cast<unsigned char>(text[i]);

    std::printf("title: %s\n", host.Title());
    std::printf("kind: %d %s\n", static_cast<int>(host.Kind()), KindDisplayName(host.Kind()));
    std::printf("version: %d\n", static_cast<int>(host.Version()));
    std::printf("length: %u\n", static_cast<unsigned>(host.ImageLength()));
    std::printf("sum: %llu\n", static_cast<unsigned long long>(sum));
    std::printf("vectors:");
    // Each vector word is printed as four hex digits after a blank, e.g. " FFFE".
    for (const std::uint16_t word : host.Vectors())
        std::printf(" %04X", static_cast<unsigned>(word));
    std::printf("\n");
    return 0;
}

}  // namespace
