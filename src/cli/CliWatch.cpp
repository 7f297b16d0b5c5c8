/*
 * Watches serial ports for instruments of one kind and starts a child orvabsl update for each one
 * the BenchWatch judge says needs it, until Ctrl-C. Run loops over four things: it refreshes which
 * ports are present (from udev events or a timed system list, plus named or extra paths), looks at
 * each idle port when its time comes, polls the children's pipes and the hotplug descriptor, and
 * reaps the children that ended. present_ and judge_ are kept in step through Appeared and
 * RefreshPresence. A port that is being updated is neither looked at nor dropped. At the end a
 * table of the updates and of the ports left alone is printed, and 1 is returned when any update
 * failed.
 */
#include "cli/CliWatch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/stat.h>

#include "app/BenchWatch.h"
#include "cli/CliChildren.h"
#include "cli/CliParallel.h"
#include "log/OrvaLog.h"
#include "log/DisplayText.h"
#include "serial/PortHotplug.h"
#include "serial/TtyDeviceSource.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each child is started with "--result-fd 3" in its arguments, so this number and the descriptor
// the child is given must agree.
constexpr int kResultFd = 3;
// How often the paths of ORVABSL_EXTRA_PORTS (and named ports) are looked for.
constexpr auto kPresenceInterval = std::chrono::seconds(1);
// How often an idle port is asked "get -ver".
constexpr auto kIdleLookInterval = std::chrono::seconds(2);
// A port where nothing has answered since it came (an on-board ttyS without
// a device behind it, a modem, a port not this user's to open) is asked
// again when udev says it changed or its link comes again, and otherwise
// this seldom.
constexpr auto kSilentLookInterval = std::chrono::seconds(30);
// Without udev the system's port list is read this often.
constexpr auto kListInterval = std::chrono::seconds(2);
constexpr const char* kTag = "orvabsl watch";

// A count, not a flag: the first Ctrl-C stops new updates and the second sends SIGINT to the
// running children. It must be lock-free because the signal handler writes it.
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler counts the Ctrl-Cs");

void OnInterrupt(int)
{
    gInterrupts.fetch_add(1, std::memory_order_relaxed);
}

// Ctrl-C counted while the watch runs; the handler before comes back after.
class InterruptCounter {
public:
    InterruptCounter()
    {
        // Reset before the handler goes in, so Ctrl-Cs from before this watch are not counted.
        gInterrupts.store(0);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptCounter() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptCounter(const InterruptCounter&) = delete;
    InterruptCounter& operator=(const InterruptCounter&) = delete;
    int Count() const { return gInterrupts.load(std::memory_order_relaxed); }

private:
    struct sigaction previous_ {};
};

// A line of the watch. It may hold an instrument's serial number and
// version text, which could carry escape sequences: shown escaped, as every
// command shows them.
void Say(const std::string& line)
{
    // Every watch line goes through here, escaped and flushed at once, so the lines show up in
    // order with the children's output.
    std::printf("%s\n", EscapeControls(line).c_str());
    std::fflush(stdout);
}

bool PathThere(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Splits ORVABSL_EXTRA_PORTS at each colon and skips empty pieces: "a::b:" gives {"a", "b"}. When
// the variable is unset the result is empty.
std::vector<std::string> ExtraPorts()
{
    std::vector<std::string> ports;
    const char* list = std::getenv("ORVABSL_EXTRA_PORTS");
    if (!list) return ports;
    std::string text = list;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t colon = text.find(':', at);
        const std::string path = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (!path.empty()) ports.push_back(path);
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return ports;
}

// The system's serial ports with a device behind them.
std::set<std::string> SystemPorts()
{
    std::set<std::string> ports;
    for (const TtyDevice& device : CurrentTtyDeviceSource().ListTtyDevices())
        if (device.uartPresent) ports.insert("/dev/" + device.name);
    return ports;
}

// full starts true, so the first look after a port appears is a full one.
struct WatchedPort {
    Clock::time_point nextLook;
    bool full = true;       // the next look is a full one
    bool answered = false;  // something answered on it since it came
};

class Watch {
public:
    // With no --port, or with "all" alone, the watch takes every system port; otherwise it takes
    // only the paths given.
    Watch(const CliWatchRequest& request, OrvaLog* log)
        : request_(request), log_(log), judge_(request.kind, request.firmwareVersion),
          all_(request.ports.empty() || (request.ports.size() == 1 && request.ports[0] == kCliAllPorts))
    {
    }

    int Run();

private:
    void RefreshPresence(Clock::time_point now, bool systemList);
    void Appeared(const std::string& port, Clock::time_point now);
    void Look(const std::string& port, WatchedPort& watched, Clock::time_point now);
    void StartUpdate(const std::string& port, const WatchSighting& sighting);
    void Ended(CliChild& child);
    std::string Tag(const std::string& port) const { return "[" + CliPortTag(port) + "] "; }
    std::string KindName() const { return KindDisplayName(request_.kind); }

    const CliWatchRequest& request_;
    OrvaLog* log_;
    BenchWatch judge_;
    bool all_;
    // present_ holds the ports being watched, and systemPorts_ holds the last reading of the
    // system list, used again between readings.
    std::map<std::string, WatchedPort> present_;
    std::set<std::string> systemPorts_;
    std::vector<std::unique_ptr<CliChild>> children_;
    std::vector<CliParallelOutcome> updates_;
    std::vector<CliParallelOutcome> leftAlone_;
    std::string exe_ = CliExecutablePath();
};

void Watch::Appeared(const std::string& port, Clock::time_point now)
{
    judge_.PortAppeared(port);
    // A port that appears again starts over: a full look now, with answered false.
    present_[port] = WatchedPort{now, true};
    if (log_) log_->LogMessage(10, kTag, "port %s appeared", port.c_str());
}

// systemList asks for a new reading of the system list, and without it the last reading is used.
// Extra paths count only under all, and named ports count only while their path exists.
void Watch::RefreshPresence(Clock::time_point now, bool systemList)
{
    std::set<std::string> wanted;
    if (all_) {
        if (systemList) systemPorts_ = SystemPorts();
        wanted = systemPorts_;
        for (const std::string& port : ExtraPorts())
            if (PathThere(port)) wanted.insert(port);
    } else {
        for (const std::string& port : request_.ports)
            if (PathThere(port)) wanted.insert(port);
    }
    for (auto it = present_.begin(); it != present_.end();) {
        // A port being updated stays in present_ even when its path is gone, so the judge is never
        // told it left while its child still runs.
        if (wanted.count(it->first) || judge_.Updating(it->first)) {
            ++it;
            continue;
        }
        judge_.PortGone(it->first);
        if (log_) log_->LogMessage(10, kTag, "port %s went away", it->first.c_str());
        it = present_.erase(it);
    }
    for (const std::string& port : wanted)
        if (!present_.count(port)) Appeared(port, now);
}

void Watch::StartUpdate(const std::string& port, const WatchSighting& sighting)
{
    auto child = std::make_unique<CliChild>();
    child->port = port;
    child->tag = CliPortTag(port);
    child->passStdout = false;
    // "--trace" goes before the command word, and the options passed on come after the fixed ones.
    std::vector<std::string> args = {exe_};
    if (request_.trace) args.push_back("--trace");
    for (const std::string& arg : {std::string("update"), std::string("--port"), port, std::string("--per-port-settings"),
                                   std::string("--result-fd"), std::to_string(kResultFd)})
        args.push_back(arg);
    args.insert(args.end(), request_.passedArgs.begin(), request_.passedArgs.end());
    // For an instrument, the version text after its first space is shown: "TX 1.70" shows as
    // "1.70", and a text with no space is shown whole (npos + 1 is 0).
    const std::string who = sighting.what == PortAnswer::What::Loader
                                ? "an instrument in its loader"
                                : KindName() + " " + (sighting.serialNumber.empty() ? "-" : sighting.serialNumber) +
                                      " " + sighting.versionText.substr(sighting.versionText.find(' ') + 1);
    if (!CliStartChild(*child, exe_, args, true)) {
        // errno is kept before Say, whose printing may change it.
        const int error = errno;
        Say(Tag(port) + who + ": the update could not be started: " + std::strerror(error));
        // The failed start is recorded like a failed update (not ok, not current), so it counts as
        // failed in the final count, and the judge is told the update ended without success.
        CliParallelOutcome outcome;
        outcome.port = child->tag;
        outcome.serialNumber = sighting.serialNumber;
        outcome.word = "not started";
        updates_.push_back(outcome);
        judge_.UpdateEnded(port, sighting.serialNumber, false);
        return;
    }
    Say(Tag(port) + who + ": updating");
    if (log_) log_->LogMessage(10, kTag, "updating the instrument on %s", port.c_str());
    // children_ owns the child until Ended takes its outcome.
    children_.push_back(std::move(child));
}

void Watch::Look(const std::string& port, WatchedPort& watched, Clock::time_point now)
{
    bool full = watched.full;
    // At most two looks: the second happens only when the judge asks LookCloser, and is then a
    // full one. A second LookCloser ends the loop with nothing done.
    for (int looks = 0; looks < 2; ++looks) {
        const WatchSighting sighting = LookAtPort(port, request_.wanted, full, log_);
        // A Ctrl-C during the look may have cut it short: nothing is judged.
        if (gInterrupts.load() > 0) return;
        // Only something that spoke counts: a port that is silent, busy or
        // not ours to open has not answered.
        if (sighting.what == PortAnswer::What::Instrument || sighting.what == PortAnswer::What::Loader ||
            sighting.what == PortAnswer::What::Unidentified)
            watched.answered = true;
        const BenchWatch::Action action = judge_.Seen(port, sighting, full);
        switch (action) {
            case BenchWatch::Action::None:
                break;
            case BenchWatch::Action::SeenAgainUpdated:
            case BenchWatch::Action::SeenAgainCurrent: {
                // Told once each time it is connected again, so that the
                // operator knows the watch saw it and why nothing happens.
                const std::string version = sighting.versionText.substr(sighting.versionText.find(' ') + 1);
                Say(Tag(port) + KindName() + " " + (sighting.serialNumber.empty() ? "-" : sighting.serialNumber) + " " +
                    version + " seen again: " +
                    (action == BenchWatch::Action::SeenAgainUpdated ? "updated in this watch" : "current") +
                    ", left alone");
                if (log_) log_->LogMessage(10, kTag, "the instrument on %s was dealt with before; left alone", port.c_str());
                break;
            }
            case BenchWatch::Action::LookCloser:
                full = true;
                continue;
            case BenchWatch::Action::Update:
                StartUpdate(port, sighting);
                break;
            case BenchWatch::Action::ReportCurrent: {
                const std::string version = sighting.versionText.substr(sighting.versionText.find(' ') + 1);
                Say(Tag(port) + KindName() + " " + (sighting.serialNumber.empty() ? "-" : sighting.serialNumber) + " " +
                    version + " current, left alone");
                CliParallelOutcome outcome;
                outcome.port = CliPortTag(port);
                outcome.serialNumber = sighting.serialNumber;
                outcome.oldVersion = version;
                outcome.word = "current, left alone";
                outcome.current = true;
                leftAlone_.push_back(outcome);
                break;
            }
            case BenchWatch::Action::ReportOther: {
                const bool otherKind = sighting.what == PortAnswer::What::Instrument;
                Say(Tag(port) + sighting.detail + (otherKind ? ": not a " + KindName() : std::string()) +
                    ", left alone");
                CliParallelOutcome outcome;
                outcome.port = CliPortTag(port);
                outcome.word = otherKind ? std::string(KindDisplayName(sighting.kind)) + ", left alone"
                                         : std::string(sighting.what == PortAnswer::What::Busy ? "busy" : "no instrument") +
                                               ", left alone";
                leftAlone_.push_back(outcome);
                break;
            }
        }
        // Any action other than LookCloser ends the looks after one pass.
        break;
    }
    // Later looks are quick ones until udev or a new appearance asks for a full one. A port that
    // has answered is asked every 2 s, and a silent one every 30 s.
    watched.full = false;
    watched.nextLook = now + (watched.answered ? kIdleLookInterval : kSilentLookInterval);
}

// Empty text is shown as "-", as the table shows unknowns.
std::string Shown(const std::string& text)
{
    return text.empty() ? "-" : text;
}

void Watch::Ended(CliChild& child)
{
    // The judge hears the outcome's serial number and success, and the outcome goes into the
    // table.
    CliParallelOutcome outcome = CliOutcomeOf(child);
    Say(CliWatchUpdateLine(KindName(), outcome));
    judge_.UpdateEnded(child.port, outcome.serialNumber, outcome.ok);
    updates_.push_back(outcome);
    // Looked at again soon: its answer now is what the port holds.
    auto it = present_.find(child.port);
    // The port may have gone from present_ while it was being updated, once RefreshPresence no
    // longer kept it.
    if (it != present_.end()) {
        it->second.full = false;
        it->second.nextLook = Clock::now() + kIdleLookInterval;
    }
}

int Watch::Run()
{
    // Ctrl-C is counted for the whole run, and the previous handler comes back when Run returns.
    const InterruptCounter interrupts;
    ::signal(SIGPIPE, SIG_IGN);
    const Clock::time_point begun = Clock::now();
    PortHotplugMonitor hotplug;
    // The udev monitor is used only under all. Named ports are found by checking their paths each
    // second.
    const bool udev = all_ && hotplug.Start();
    if (all_ && !udev && log_)
        log_->LogMessage(1, kTag, "no udev monitor: the system's ports are listed every %d s",
                         static_cast<int>(kListInterval.count()));
    // The firmware number is shown as a version: 170 gives "1.70", and 105 gives "1.05" through
    // the zero added when the remainder is below 10.
    Say("Watching " + std::string(all_ ? "every port" : "the ports given") + " for " + KindName() +
        " instruments to update to " + std::to_string(request_.firmwareVersion / 100) + "." +
        (request_.firmwareVersion % 100 < 10 ? "0" : "") + std::to_string(request_.firmwareVersion % 100) +
        " (Ctrl-C ends the watch).");

    Clock::time_point nextPresence = Clock::now();
    Clock::time_point nextList = Clock::now();
    // listDue starts true, so the first pass reads the system list and the presence at once.
    bool listDue = true;
    // handled is how many Ctrl-Cs have been acted on. If two arrive before the loop sees them
    // (count 2, handled 0), both messages are printed and every child gets one SIGINT. Further
    // Ctrl-Cs change nothing.
    int handled = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const int count = interrupts.Count();
        if (count > handled) {
            if (handled == 0) {
                Say("Ctrl-C: no new update starts; " + std::to_string(children_.size()) +
                    " running update(s) finish (Ctrl-C again stops them at a safe point).");
            }
            if (count >= 2 && handled < 2) {
                if (!children_.empty()) Say("Ctrl-C again: the running updates stop at a safe point.");
                for (const auto& child : children_) ::kill(child->pid, SIGINT);
            }
            handled = count;
        }
        // Once Ctrl-C was seen, the watch ends as soon as no child is left.
        if (handled > 0 && children_.empty()) break;

        // After a Ctrl-C, presence is not refreshed and no port is looked at, so no new update can
        // start.
        if (handled == 0) {
            // Without udev, the system list is read every 2 s. With udev, only events set listDue.
            if (!udev && now >= nextList) {
                listDue = true;
                nextList = now + kListInterval;
            }
            if (now >= nextPresence || listDue) {
                RefreshPresence(now, listDue);
                listDue = false;
                nextPresence = now + kPresenceInterval;
            }
            for (auto& [port, watched] : present_) {
                // Clock::now() rather than now, because each look takes time and makes later ports
                // due.
                if (judge_.Updating(port) || Clock::now() < watched.nextLook) continue;
                Look(port, watched, Clock::now());
                if (gInterrupts.load() > 0) break;
            }
        }

        // Sleep until the next thing to do, reading the children meanwhile.
        Clock::time_point wake = handled == 0 ? nextPresence : Clock::now() + std::chrono::milliseconds(500);
        if (handled == 0)
            for (const auto& [port, watched] : present_)
                if (!judge_.Updating(port)) wake = std::min(wake, watched.nextLook);
        std::vector<pollfd> polled;
        std::vector<std::pair<std::size_t, int>> owner;
        // owner pairs each child entry in polled with its child's index and descriptor. The
        // hotplug descriptor comes after all of them, so polled.back() is that one when udev is
        // on.
        for (std::size_t c = 0; c < children_.size(); ++c) CliAddChildFds(*children_[c], c, polled, owner);
        if (udev) polled.push_back({hotplug.Fd(), POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        // The wait is held between 0 and 1000 ms, so the interrupt count is read at least once a
        // second.
        const int timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 1000)));
        const int ready = ::poll(polled.data(), polled.size(), timeout);
        if (ready < 0) continue;  // EINTR: Ctrl-C, handled at the top
        for (std::size_t p = 0; p < owner.size(); ++p)
            if (polled[p].revents != 0) CliReadChild(*children_[owner[p].first], owner[p].second);
        if (udev && (polled.back().revents & POLLIN)) {
            for (const PortHotplugEvent& event : hotplug.Take()) {
                if (log_)
                    log_->LogMessage(10, kTag, "udev: %s %s",
                                     event.added ? "add" : event.changed ? "change" : "remove", event.device.c_str());
                // A port that changed is looked at again in full at once,
                // however long it has been silent.
                const auto it = present_.find(event.device);
                // Only ports already present and not being updated are looked at again. New or
                // removed ports come through the list reading that listDue sets off.
                if ((event.added || event.changed) && it != present_.end() && !judge_.Updating(event.device)) {
                    // Added while still listed: gone and come again between
                    // two readings of the list.
                    if (event.added) judge_.PortAppeared(event.device);
                    it->second.full = true;
                    it->second.nextLook = Clock::now();
                }
            }
            listDue = true;
        }
        // Reaped after the reads, so an ended child's last output is read before its outcome is
        // taken.
        for (auto it = children_.begin(); it != children_.end();) {
            if (!(*it)->ended) {
                ++it;
                continue;
            }
            Ended(**it);
            it = children_.erase(it);
        }
    }

    // The table shows the updates first, then the ports left alone.
    std::vector<CliParallelOutcome> rows = updates_;
    rows.insert(rows.end(), leftAlone_.begin(), leftAlone_.end());
    // The instruments of the firmware's kind (updated, failed or current)
    // and, apart from them, the ports left alone for another reason.
    int updated = 0;
    int current = 0;
    int failed = 0;
    int otherwise = 0;
    // Updated, current and failed are the instruments of the firmware's kind. otherwise counts the
    // ports left alone for any other reason.
    for (const CliParallelOutcome& outcome : updates_) {
        if (outcome.current)
            ++current;
        else if (outcome.ok)
            ++updated;
        else
            ++failed;
    }
    for (const CliParallelOutcome& outcome : leftAlone_) {
        if (outcome.current)
            ++current;
        else
            ++otherwise;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    if (!rows.empty()) std::printf("\n%s", CliParallelSummary(rows).c_str());
    char total[200];
    std::snprintf(total, sizeof total, "%s; %d left alone; watched for %.0f seconds.\n",
                  CliUpdatedCount(updated, updated + current + failed, current).c_str(), otherwise, seconds);
    std::printf("%s", total);
    std::fflush(stdout);
    if (log_) log_->LogMessage(1, kTag, "%s", total);
    // Only a failed update, including one that could not be started, makes the exit status 1.
    return failed == 0 ? 0 : 1;
}

}  // namespace

// Refuses --port auto, "all" given beside other ports, and two ports with the same base name
// (/dev/ttyUSB0 and /tmp/ttyUSB0 are both "ttyUSB0"). No ports at all is allowed and means every
// port.
const char* CliWatchUsageError(const std::vector<std::string>& ports)
{
    for (const std::string& port : ports) {
        if (port == "auto") return "--watch takes --port all or named ports, not --port auto";
        if (port == kCliAllPorts && ports.size() > 1) return "--port all takes no other --port";
    }
    std::set<std::string> tags;
    for (const std::string& port : ports)
        if (!tags.insert(CliPortTag(port)).second) return "two watched ports have the same name";
    return nullptr;
}

// Shows the port tag, the kind, the serial number, the old and new versions with an arrow, the
// result and the time rounded to whole seconds. Unknowns are shown as "-".
std::string CliWatchUpdateLine(const std::string& kindName, const CliParallelOutcome& outcome)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f s", outcome.seconds);
    return "[" + outcome.port + "] " + kindName + " " + Shown(outcome.serialNumber) + " " + Shown(outcome.oldVersion) +
           " → " + Shown(outcome.newVersion) + " " + outcome.Result() + " " + seconds;
}

int CliRunWatch(const CliWatchRequest& request, OrvaLog* log)
{
    Watch watch(request, log);
    return watch.Run();
}
