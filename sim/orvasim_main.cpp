// orvasim: a simulated instrument on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/prctl.h>

#include "SimFlash.h"
#include "SimInstrument.h"
#include "SimLoader.h"
#include "SimOptions.h"
#include "SimPtyServer.h"
#include "SimReplay.h"
#include "SimSettings.h"
#include "SimState.h"
#include "serial/SerialTrace.h"

namespace {

// Set by the signal handler and passed to the server's Run; volatile sig_atomic_t is the type a
// signal handler may safely write.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int)
{
    gStop = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    OrvasimOptions options;
    std::string error;
    if (!ParseOrvasimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "orvasim: %s\n(see 'orvasim --help')\n", error.c_str());
        // Status 2 marks bad options and, further on, an unreadable state file or replay; status 1
        // marks failures once the instrument is being set up or running.
        return 2;
    }
    // A reader that goes away (`orvasim --help | grep -q ...`) ends the
    // output, not the program with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (options.help) {
        PrintOrvasimHelp(stdout);
        return 0;
    }

    // With --state, the instrument is what the file kept, if it exists.
    std::unique_ptr<SimStateFile> state;
    if (!options.state.empty()) {
        state = std::make_unique<SimStateFile>(options.state);
        // Load runs before the instrument is built because it rewrites options.config, including
        // its start mode and version text.
        if (!state->Load(options.config, error)) {
            std::fprintf(stderr, "orvasim: %s\n", error.c_str());
            return 2;
        }
    }
    SimInstrument sim(options.config);
    bool stateFailed = false;
    // After the first failure every later call returns at once, so the error is printed only once
    // and the instrument keeps running without saving.
    const auto saveState = [&] {
        if (!state || stateFailed) return;
        if (const int r = state->Save(sim); r < 0) {
            // Told once; the instrument goes on without its copy.
            stateFailed = true;
            std::fprintf(stderr, "orvasim: cannot keep the state in %s: %s\n", options.state.c_str(),
                         std::strerror(-r));
        }
    };
    if (state) {
        state->Apply(sim);
        // The state is saved right after Apply, before any pseudo-terminal exists; a failure here
        // ends the program with status 1 rather than running without a kept state.
        saveState();
        if (stateFailed) return 1;
        // Every later save goes through the instrument's persist hook.
        sim.persist = saveState;
    }
    // Time-stamped like orvabsl --trace, so the two traces of a line can be
    // laid side by side.
    if (options.trace)
        sim.trace = [](const std::string& line) {
            std::fprintf(stderr, "orvasim: %s %s\n", SerialTraceTimeStampNow().c_str(), line.c_str());
        };
    if (!options.replay.empty() && !SimStartReplay(sim, options.replay, error)) {
        std::fprintf(stderr, "orvasim: %s\n", error.c_str());
        return 2;
    }
    SimPtyServer server(sim);
    if (const int r = server.Open(); r < 0) {
        std::fprintf(stderr, "orvasim: cannot make a pseudo-terminal: %s\n", std::strerror(-r));
        return 1;
    }
    server.SetBaudPacing(options.baudPacing);
    // The line is timed to the microsecond: no wait may end later than
    // asked (the kernel's default slack is 50 us a wake-up).
    if (options.baudPacing) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (!options.link.empty()) {
        if (const int r = server.Link(options.link); r < 0) {
            std::fprintf(stderr, "orvasim: cannot make the link %s: %s\n", options.link.c_str(), std::strerror(-r));
            return 1;
        }
    }

    // sa_flags stays zero, so SA_RESTART is not set: a blocking call interrupted by one of these
    // signals fails with EINTR instead of being restarted.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The slave path is the only line written to stdout, and it is flushed so a parent reading the
    // pipe gets it before the server starts.
    std::printf("%s\n", server.SlavePath().c_str());
    std::fflush(stdout);
    server.Run(gStop);
    // One last save after the server returns, whatever stopped it.
    saveState();
    if (options.summary) {
        const SimLoaderModel& loader = sim.Model<SimLoaderModel>();
        const SimLinePacer& in = server.FromHost();
        const SimLinePacer& out = server.ToHost();
        std::fprintf(stderr,
                     "orvasim: summary: host-chars=%llu instrument-chars=%llu wire-ms=%.3f flash-ms=%.3f opens=%u "
                     "boots=%u prompts=%u connects=%u frames=%u vectors=%u refusals=%u restarts=%u\n",
                     static_cast<unsigned long long>(in.Characters()), static_cast<unsigned long long>(out.Characters()),
                     in.WireMs() + out.WireMs(), static_cast<double>(loader.flashBusyUs) / 1000.0, server.HostOpens(),
                     loader.boots, loader.prompts, loader.connects, loader.framesTaken, loader.framesOfLetter['V'],
                     loader.refusals, loader.restarts);
    }
    int status = 0;
    if (!options.replay.empty()) {
        std::fprintf(stderr, "orvasim: %s\n", SimReplaySummary(sim).c_str());
        // An incomplete replay sets status 1, but the settings and flash dumps below still run.
        if (!sim.Model<SimReplayModel>().Complete()) status = 1;
    }
    if (!options.dumpSettings.empty()) {
        if (const int r = SimWriteSettingsDump(sim, options.dumpSettings); r < 0) {
            std::fprintf(stderr, "orvasim: cannot write the settings to %s: %s\n", options.dumpSettings.c_str(),
                         std::strerror(-r));
            status = 1;
        }
    }
    if (!options.dumpFlash.empty()) {
        if (const int r = sim.Model<SimFlash>().Dump(options.dumpFlash.c_str()); r < 0) {
            std::fprintf(stderr, "orvasim: cannot write the flash to %s: %s\n", options.dumpFlash.c_str(),
                         std::strerror(-r));
            return 1;
        }
    }
    return status;
}
