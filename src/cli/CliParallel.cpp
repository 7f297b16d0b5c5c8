/*
 * Updates several instruments at once by starting this same program again, once per port, as
 * "update --port P --per-port-settings --result-fd 3" plus the passed arguments. Each child's
 * stdout, stderr and result descriptor arrive through three pipes. Follow polls them all, so each
 * child is read as it speaks. Lines are passed on tagged with the port name, and the last result
 * line is kept. After every child has ended, CliOutcomeOf reads each one's outcome from its result
 * JSON, or else from its exit status. The outcomes are printed as a table or as JSON events. The
 * exit status is 0 only when every instrument was updated or already current.
 */
#include "cli/CliParallel.h"

#include "app/UpdateRun.h"
#include "cli/CliChildren.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "instrument/InstrumentKind.h"
#include "log/DisplayText.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"

namespace {

// The child learns this number through --result-fd; in the parent its pipe is index 2 of the
// child's descriptors.
constexpr int kResultFd = 3;  // where an instrument's process writes its result event

using Clock = CliChild::Clock;
using Child = CliChild;

// Each line is flushed at once, so the progress of every child shows as it comes rather than when
// a buffer fills.
void WriteWhole(std::FILE* stream, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A line of a child passed on: its stdout to stdout, as it is in --json mode
// (each line is an event naming its port), else with the port in front; its
// stderr to stderr with the port in front.
void PassOn(Child& child, int which, const std::string& line)
{
    // Index 2 is the result descriptor: its lines are never printed, and the last non-empty one is
    // kept for CliOutcomeOf.
    if (which == 2) {
        if (!line.empty()) child.resultLine = line;
        return;
    }
    // A child whose stdout is not to be passed has it dropped; its stderr is always shown.
    if (which == 0 && !child.passStdout) return;
    if (which == 0 && CliJsonMode()) {
        WriteWhole(stdout, line);
        return;
    }
    WriteWhole(which == 0 ? stdout : stderr, "[" + child.tag + "] " + line);
}

}  // namespace

// readlink does not end the text with a NUL, so its length n is used. When it fails, the link name
// itself is returned, which execv can still start.
std::string CliExecutablePath()
{
    char path[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

namespace {

// Moves fd onto target in a child before exec, leaving it open across the
// exec (dup2 onto itself would keep the close-on-exec mark).
void MoveFd(int fd, int target)
{
    // dup2 of a descriptor onto itself changes nothing, so its close-on-exec mark is cleared by
    // hand. A copy made by dup2 has no such mark, while the original keeps O_CLOEXEC and closes at
    // exec.
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

}  // namespace

bool CliStartChild(CliChild& child, const std::string& exe, const std::vector<std::string>& args, bool ownGroup)
{
    // Pipe 0 carries the child's stdout, pipe 1 its stderr, pipe 2 its result. All are
    // close-on-exec, so only the ends moved onto 1, 2 and 3 survive into the new program.
    int pipes[3][2];
    int made = 0;
    for (; made < 3; ++made)
        if (::pipe2(pipes[made], O_CLOEXEC) != 0) break;
    // The pairs already made are closed, and errno is put back, so the caller can report why the
    // pipes could not be made.
    if (made < 3) {
        const int error = errno;
        for (int i = 0; i < made; ++i) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        errno = error;
        return false;
    }
    // Built before fork, so the child allocates nothing between fork and exec. The pointers stay
    // valid because args outlives the execv.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // Taken before fork; CliReadChild measures the child's seconds from here.
    child.start = Clock::now();
    child.pid = ::fork();
    if (child.pid == 0) {
        // Only calls that are safe after fork from here to exec. No
        // terminal: a question is answered by --yes or Cancel.
        if (ownGroup) ::setpgid(0, 0);
        // If /dev/null cannot be opened, the child keeps the parent's stdin.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) MoveFd(null, STDIN_FILENO);
        MoveFd(pipes[0][1], STDOUT_FILENO);
        MoveFd(pipes[1][1], STDERR_FILENO);
        MoveFd(pipes[2][1], kResultFd);
        ::execv(exe.c_str(), argv.data());
        // Reached only when execv failed. write goes straight to the stderr pipe, so the parent
        // shows the message under the port tag, and _exit leaves the parent's copied stdio buffers
        // unflushed.
        const char message[] = "orvabsl: could not start the update of this port\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(127);
    }
    // errno from fork is saved before the close calls can change it. The write ends are always
    // closed here, so end of file arrives once the child exits. After a failed fork, the read ends
    // are closed as well.
    const int error = errno;
    for (int i = 0; i < 3; ++i) {
        ::close(pipes[i][1]);
        if (child.pid > 0)
            child.fds[i] = pipes[i][0];
        else
            ::close(pipes[i][0]);
    }
    errno = error;
    return child.pid > 0;
}

// One read per readiness. EINTR and EAGAIN leave the stream for the next poll. Data is split into
// whole lines and passed on. End of file or another read error passes on any unterminated rest and
// closes the stream. When all three streams are closed, the child is reaped, retrying on EINTR,
// and its status and seconds are recorded.
void CliReadChild(CliChild& child, int which)
{
    char buffer[4096];
    const ssize_t n = ::read(child.fds[which], buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    std::string line;
    if (n > 0) {
        child.lines[which].Feed(buffer, static_cast<std::size_t>(n));
        while (child.lines[which].Take(line)) PassOn(child, which, line);
        return;
    }
    if (child.lines[which].TakeRest(line)) PassOn(child, which, line);
    ::close(child.fds[which]);
    child.fds[which] = -1;
    if (child.fds[0] < 0 && child.fds[1] < 0 && child.fds[2] < 0) {
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.status = status;
        child.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
        child.ended = true;
    }
}

// Only the open streams are polled; owner runs parallel to polled and maps each entry to its
// child's index and stream number.
void CliAddChildFds(const CliChild& child, std::size_t index, std::vector<pollfd>& polled,
                    std::vector<std::pair<std::size_t, int>>& owner)
{
    for (int i = 0; i < 3; ++i)
        if (child.fds[i] >= 0) {
            polled.push_back({child.fds[i], POLLIN, 0});
            owner.emplace_back(index, i);
        }
}

namespace {

// Reads what the children say until every one has ended. Each child is read
// as it speaks; none waits for another.
void Follow(std::vector<Child>& children)
{
    // The poll set is rebuilt each round because streams close as children end; an empty set means
    // there is nothing left to read.
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<std::pair<std::size_t, int>> owner;
        for (std::size_t c = 0; c < children.size(); ++c) CliAddChildFds(children[c], c, polled, owner);
        if (polled.empty()) return;
        // A timeout of -1 waits until some stream is ready. Hang-up and error events also set
        // revents, and the read then sees them as the stream's end.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;  // Ctrl-C: the children stop by themselves
            return;
        }
        for (std::size_t p = 0; p < polled.size(); ++p)
            if (polled[p].revents != 0) CliReadChild(children[owner[p].first], owner[p].second);
    }
}

// A missing key, or one that is not a string, gives ""; JsonNumber likewise gives 0, which later
// means unknown.
std::string JsonText(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int JsonNumber(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// A version number as the table shows it: "1.70"; empty for none.
std::string VersionShown(int version)
{
    // Zero or negative means no version, shown as an empty cell.
    if (version <= 0) return {};
    char text[16];
    FormatVersion(static_cast<std::uint32_t>(version), text, sizeof text);
    return text;
}

}  // namespace

CliParallelOutcome CliOutcomeOf(const CliChild& child)
{
    CliParallelOutcome outcome;
    outcome.port = child.tag;
    outcome.seconds = child.seconds;
    // With exceptions off, an empty or broken result line parses to a discarded value, which is
    // not an object, so the exit status tells instead.
    const nlohmann::json result = nlohmann::json::parse(child.resultLine, nullptr, false);
    if (result.is_object()) {
        outcome.serialNumber = JsonText(result, "sn");
        outcome.oldVersionNumber = JsonNumber(result, "old_version");
        outcome.newVersionNumber = JsonNumber(result, "new_version");
        outcome.oldVersion = VersionShown(outcome.oldVersionNumber);
        outcome.newVersion = VersionShown(outcome.newVersionNumber);
        outcome.oldVersionText = JsonText(result, "old_version_text");
        outcome.newVersionText = JsonText(result, "new_version_text");
        outcome.word = JsonText(result, "result");
        // "current": the instrument ran the firmware already and was left alone.
        const bool done = outcome.word == "ok" || outcome.word == "current";
        // Success needs both a result of "ok" or "current" and an exit status of 0.
        outcome.ok = done && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
        outcome.current = outcome.ok && outcome.word == "current";
        if (result.contains("error") && result["error"].is_number_integer()) outcome.error = result["error"].get<int>();
        // The parsed outcome stands when it succeeded or named a failure of its own. A missing
        // result word, or "ok" with a failing exit, falls through: "ok" with exit 1 becomes "exit
        // status 1", and any parsed error number is kept.
        if (outcome.ok || (!outcome.word.empty() && !done)) return outcome;
    }
    // No result from the process (it failed before the run or was killed):
    // its exit tells.
    outcome.ok = false;
    if (WIFEXITED(child.status))
        outcome.word = "exit status " + std::to_string(WEXITSTATUS(child.status));
    else if (WIFSIGNALED(child.status))
        outcome.word = std::string("killed by ") + ::strsignal(WTERMSIG(child.status));
    else
        outcome.word = "ended";
    return outcome;
}

namespace {

std::string OneDecimal(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Rounds to tenths for the JSON output: 12.34 seconds give 12.3.
double Tenths(double seconds)
{
    return std::round(seconds * 10) / 10;
}

// Zero or below is written as null, matching JsonNumber's 0 for a missing number.
nlohmann::ordered_json NumberOrNull(int number)
{
    return number > 0 ? nlohmann::ordered_json(number) : nlohmann::ordered_json(nullptr);
}

// The ports --port all takes; false (after the error) when none.
bool FindAllPorts(const PortWanted& wanted, OrvaLog* log, std::vector<std::string>& ports)
{
    // Every port whose answer was taken joins the list and is named on stderr. Only when none was
    // taken is the search explained, on stderr and in --json mode as an error with each port's
    // answer.
    const PortSearchResult search = SearchInstrumentPort(wanted, log);
    for (const PortAnswer& answer : search.answers)
        if (answer.taken) {
            ports.push_back(answer.port);
            std::fprintf(stderr, "orvabsl: --port all: %s on %s\n", answer.Describe().c_str(), answer.port.c_str());
        }
    if (!ports.empty()) return true;
    const std::string explanation = search.Explanation(wanted);
    std::fprintf(stderr, "error %d: %s\n", kPortSearchNoneFound, explanation.c_str());
    if (CliJsonMode()) {
        nlohmann::ordered_json answers = nlohmann::ordered_json::array();
        for (const PortAnswer& answer : search.answers)
            answers.push_back({{"port", answer.port}, {"answer", answer.Word()}, {"taken", answer.taken},
                               {"detail", answer.Describe()}});
        CliJsonLine(CliJsonError(kPortSearchNoneFound, explanation, {{"ports", answers}}));
    }
    return false;
}

}  // namespace

const char* CliParallelUsageError(const std::vector<std::string>& ports, bool newSerialNumber, bool resultFd)
{
    // "all" and "auto" are refused only beside other ports; a lone one passes here.
    if (ports.size() > 1) {
        for (const std::string& port : ports) {
            if (port == kCliAllPorts) return "--port all takes no other --port";
            if (port == "auto") return "--port auto finds one port; name the ports, or use --port all";
        }
    }
    // These two messages come whenever their option is set, whatever the number of ports. The
    // first problem found is the one returned.
    if (newSerialNumber) return "--new-sn gives one instrument a serial number: it takes a single --port";
    if (resultFd) return "--result-fd takes a single --port";
    return nullptr;
}

std::string CliPortTag(const std::string& port)
{
    std::string name = port;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string CliParallelPortProblem(const std::vector<std::string>& ports)
{
    std::map<std::string, std::string> byDevice;
    std::map<std::string, std::string> byTag;
    for (const std::string& port : ports) {
        // The first problem found is returned; an empty text means the ports can be updated
        // together.
        if (const int bad = CheckPortName(port)) return "\"" + port + "\": " + ExplainResult(bad, ResultOrigin::PortOpen);
        // A port given twice, by the same or another name, would be opened
        // by two updates at once.
        char resolved[PATH_MAX + 1] = {};
        // realpath follows links, so a /dev/serial link and the device it points at compare equal;
        // a port it cannot resolve is compared by the name as given.
        const std::string device = ::realpath(port.c_str(), resolved) ? std::string(resolved) : port;
        if (!byDevice.emplace(device, port).second)
            return "\"" + port + "\" is the port \"" + byDevice[device] + "\" again";
        const std::string tag = CliPortTag(port);
        // Two ports in different folders, such as a/ttyUSB0 and b/ttyUSB0, share the tag "ttyUSB0"
        // and are refused as well.
        if (!byTag.emplace(tag, port).second)
            return "\"" + byTag[tag] + "\" and \"" + port + "\" have the same name \"" + tag +
                   "\", which their settings files would share";
    }
    return {};
}

bool CliLineSplitter::Take(std::string& line)
{
    // Gives the text before the first newline, without the newline, and keeps the rest for later
    // calls; false while no whole line has come.
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
}

bool CliLineSplitter::TakeRest(std::string& line)
{
    // At a stream's end, hands over what came after the last newline; false when nothing is left.
    if (pending_.empty()) return false;
    line.swap(pending_);
    pending_.clear();
    return true;
}

std::string CliParallelOutcome::Result() const
{
    // Settings of an unfinished update wait that this instrument cannot
    // show are its own: the operator names their serial number on that
    // port alone.
    if (error == kRunUnfinishedCancelled) return "needs --restore-unfinished-to (error " + std::to_string(error) + ")";
    // A non-zero error is appended to the word: word "x" with error -5 shows "x (error -5)".
    return error != 0 ? word + " (error " + std::to_string(error) + ")" : word;
}

std::string CliUpdatedCount(int updated, int instruments, int current)
{
    // For example, 3, 4 and 1 give "Updated 3 of 4 instruments; 1 current".
    std::string text = "Updated " + std::to_string(updated) + " of " + std::to_string(instruments) + " instruments";
    if (current > 0) text += "; " + std::to_string(current) + " current";
    return text;
}

std::string CliParallelSummary(const std::vector<CliParallelOutcome>& outcomes)
{
    const std::vector<std::string> head = {"port", "serial number", "old", "new", "result", "seconds"};
    std::vector<std::vector<std::string>> rows = {head};
    for (const CliParallelOutcome& o : outcomes) {
        // The serial number and the result come from the instrument and
        // the child: escaped, they cannot move the cursor or forge a line.
        auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : EscapeControls(text); };
        rows.push_back({o.port, shown(o.serialNumber), shown(o.oldVersion), shown(o.newVersion), shown(o.Result()),
                        OneDecimal(o.seconds)});
    }
    // The widths include the heading row. Every column but the last is padded to its width plus
    // two spaces.
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i + 1 == row.size()) {
                // The seconds, right-aligned.
                line += std::string(width[i] - row[i].size(), ' ') + row[i];
            } else {
                line += row[i] + std::string(width[i] - row[i].size() + 2, ' ');
            }
        }
        table += line + "\n";
    }
    return table;
}

int CliRunParallelUpdates(const CliParallelRequest& request, OrvaLog* log)
{
    const Clock::time_point start = Clock::now();
    std::vector<std::string> ports = request.ports;
    // Only a lone "all" is expanded; a failed search has already printed its error, so the exit
    // status is 1.
    if (ports.size() == 1 && ports[0] == kCliAllPorts) {
        ports.clear();
        if (!FindAllPorts(request.wanted, log, ports)) return 1;
    }
    if (const std::string problem = CliParallelPortProblem(ports); !problem.empty())
        return CliFail(kResultBadArgument, problem);

    // A reader of our output that goes away must not end an update in the
    // middle of its flash: the children then write into nothing and go on.
    // (Ignoring SIGPIPE is inherited through exec, on purpose.)
    ::signal(SIGPIPE, SIG_IGN);

    const std::string exe = CliExecutablePath();
    std::vector<Child> children(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Child& child = children[i];
        child.port = ports[i];
        child.tag = CliPortTag(ports[i]);
        // The child's command line: the program, --trace when asked, the update with this port,
        // its own settings file and the result descriptor, and then the caller's passed arguments.
        std::vector<std::string> args = {exe};
        if (request.trace) args.push_back("--trace");
        for (const std::string& arg : {std::string("update"), std::string("--port"), child.port,
                                       std::string("--per-port-settings"), std::string("--result-fd"),
                                       std::to_string(kResultFd)})
            args.push_back(arg);
        args.insert(args.end(), request.passedArgs.begin(), request.passedArgs.end());
        if (log) log->LogMessage(10, "orvabsl", "update of several ports: starting the update of %s", child.port.c_str());
        // A child that could not start gets exit status 1. CliStartChild has closed its pipes, so
        // Follow has nothing to read from it and CliOutcomeOf reports "exit status 1".
        if (!CliStartChild(child, exe, args, false)) {
            const int error = errno;
            WriteWhole(stderr, "[" + child.tag + "] error " + std::to_string(-error) +
                                   ": could not start its update: " + std::strerror(error));
            child.status = W_EXITCODE(1, 0);
        }
    }
    Follow(children);

    std::vector<CliParallelOutcome> outcomes;
    int updated = 0;
    int current = 0;
    for (const Child& child : children) {
        outcomes.push_back(CliOutcomeOf(child));
        // An instrument that was already current counts apart from the updated ones, though it is
        // also ok.
        if (outcomes.back().current)
            ++current;
        else if (outcomes.back().ok)
            ++updated;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (log)
        log->LogMessage(1, "orvabsl", "update of several ports: %d of %d updated, %d current, in %.1f seconds", updated,
                        static_cast<int>(children.size()), current, seconds);
    if (CliJsonMode()) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            const CliParallelOutcome& o = outcomes[i];
            // Unknown texts and numbers, and an error of 0, are written as null rather than "" or
            // 0.
            CliJsonLine({{"event", "summary"}, {"port", children[i].port}, {"sn", CliJsonTextOrNull(o.serialNumber)},
                         {"old_version", NumberOrNull(o.oldVersionNumber)},
                         {"old_version_text", CliJsonTextOrNull(o.oldVersionText)},
                         {"new_version", NumberOrNull(o.newVersionNumber)},
                         {"new_version_text", CliJsonTextOrNull(o.newVersionText)},
                         {"result", o.word}, {"error", o.error != 0 ? nlohmann::ordered_json(o.error) : nullptr},
                         {"ok", o.ok}, {"seconds", Tenths(o.seconds)}});
        }
        CliJsonLine({{"event", "total"}, {"instruments", children.size()}, {"updated", updated}, {"current", current},
                     {"seconds", Tenths(seconds)}});
    } else {
        std::printf("\n%s", CliParallelSummary(outcomes).c_str());
        // With current instruments the count already ends in "N current", so a ";" separates it
        // from the time.
        std::printf("%s%s in %s seconds.\n", CliUpdatedCount(updated, static_cast<int>(children.size()), current).c_str(),
                    current > 0 ? ";" : "", OneDecimal(seconds).c_str());
        std::fflush(stdout);
    }
    // Zero only when every child either updated its instrument or found it current.
    return updated + current == static_cast<int>(children.size()) ? 0 : 1;
}
