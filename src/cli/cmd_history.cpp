// orvabsl history: the update runs recorded in the update history, newest
// first: a line a run in the terminal's width, CSV for spreadsheets, or one
// JSON object a run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/AppPaths.h"
#include "instrument/InstrumentKind.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "history/HistoryFormat.h"
#include "history/UpdateHistory.h"
#include "log/DisplayText.h"
#include "log/FileSafety.h"
#include "base/OrvaResult.h"

namespace {

int RunHistory(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"history", RunHistory});

int UsageError(const std::string& message)
{
    return CliUsageError("history", message);
}

bool ValidDate(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int day = std::atoi(text.substr(8, 2).c_str());
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The width lines are cut to: the terminal's, COLUMNS's, or none (0).
std::size_t OutputWidth()
{
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    winsize size{};
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
}

// The characters of UTF-8 text (its continuation bytes not counted).
std::size_t Characters(const std::string& text)
{
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The first width characters of text, never cutting a character in two.
std::string FirstCharacters(const std::string& text, std::size_t width)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (n == width) return text.substr(0, i);
            ++n;
        }
    }
    return text;
}

// A value on one line, shown as the other commands show instrument text: a
// line break or tab is a blank (an explanation may span lines), every other
// control character, C1 control and bidirectional override is escaped (an
// instrument may answer anything, and could otherwise clear the screen or
// make a line read backwards).
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return EscapeControls(text);
}

std::string Shown(const std::string& text)
{
    return text.empty() ? "-" : OneLine(text);
}

// A line of text of a run, in columns.
std::vector<std::string> TextColumns(const HistoryRun& run)
{
    std::string started = run.startedUtc;
    if (started.size() == 20) started = started.substr(0, 10) + " " + started.substr(11, 8);
    std::string result = run.outcome;
    if (run.resultCode && *run.resultCode < 0) result += " (error " + std::to_string(*run.resultCode) + ")";
    char seconds[32] = "-";
    if (run.seconds) std::snprintf(seconds, sizeof seconds, "%.0f s", *run.seconds);
    const bool failed = run.outcome != history_outcome::kOk && run.outcome != history_outcome::kCurrent &&
                        run.outcome != history_outcome::kRunning;
    return {started,
            Shown(run.port),
            Shown(run.instrumentName),
            Shown(run.serialNumber),
            Shown(run.oldVersion) + " → " + Shown(run.newVersion),
            result,
            seconds,
            failed ? OneLine(run.explanation) : std::string()};
}

void PrintText(const std::vector<HistoryRun>& runs)
{
    if (runs.empty()) {
        std::printf("No update runs recorded.\n");
        return;
    }
    std::vector<std::vector<std::string>> rows = {
        {"started (UTC)", "port", "instrument", "serial number", "firmware", "result", "time", ""}};
    for (const HistoryRun& run : runs) rows.push_back(TextColumns(run));
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], Characters(row[i]));
    const std::size_t limit = OutputWidth();
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size() && !row[i + 1].empty()) line += std::string(width[i] - Characters(row[i]) + 2, ' ');
        }
        if (limit > 0 && Characters(line) > limit) line = FirstCharacters(line, limit);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

nlohmann::ordered_json JsonOf(const HistoryRun& run)
{
    const auto text = CliJsonTextOrNull;
    auto number = [](const std::optional<int>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json object;
    object["id"] = run.id;
    object["started_utc"] = text(run.startedUtc);
    object["ended_utc"] = text(run.endedUtc);
    object["front_end"] = text(run.frontEnd);
    object["updater_version"] = text(run.updaterVersion);
    object["port"] = text(run.port);
    object["adapter_serial"] = text(run.adapterSerial);
    // The kind by its number and name, a version by its number and its
    // text, as every command gives them.
    const InstrumentKind kind = run.kindCode.empty() ? UNKNOWN : FindKindByShortCode(run.kindCode.c_str());
    object["kind"] = kind == UNKNOWN ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(static_cast<int>(kind));
    object["name"] = text(run.instrumentName);
    object["serial_number"] = text(run.serialNumber);
    auto version = [](const std::string& shown) {
        if (shown.empty()) return nlohmann::ordered_json(nullptr);
        char* end = nullptr;
        const double number = std::strtod(shown.c_str(), &end);
        // Only a version as the rows hold it ("1.73"): text edited into
        // something else, or a number no version can be ("1e308", whose
        // hundredfold no int holds), is unknown.
        if (end == shown.c_str() || *end != '\0' || !(number > 0) || number * 100 + 0.5 >= 2147483647.0)
            return nlohmann::ordered_json(nullptr);
        return nlohmann::ordered_json(static_cast<int>(number * 100 + 0.5));
    };
    auto versionText = [&](const std::string& shown) {
        if (shown.empty()) return nlohmann::ordered_json(nullptr);
        return nlohmann::ordered_json(run.kindCode.empty() ? shown : run.kindCode + " " + shown);
    };
    object["old_version"] = version(run.oldVersion);
    object["old_version_text"] = versionText(run.oldVersion);
    object["new_version"] = version(run.newVersion);
    object["new_version_text"] = versionText(run.newVersion);
    object["result"] = text(run.outcome);
    object["result_code"] = number(run.resultCode);
    object["explanation"] = text(run.explanation);
    object["seconds"] =
        run.seconds ? nlohmann::ordered_json(static_cast<double>(static_cast<long long>(*run.seconds * 10 + 0.5)) / 10)
                    : nlohmann::ordered_json(nullptr);
    object["settings_archive"] = text(run.settingsArchive);
    object["restore_checked"] = number(run.restoreChecked);
    object["restore_matched"] = number(run.restoreMatched);
    return object;
}

int RunHistory(const CliArgs& args)
{
    if (args.Has("--json") && args.Has("--csv")) return UsageError("--json and --csv exclude each other");
    if (args.Has("--json") && args.Has("--export")) return UsageError("--export writes CSV: it takes no --json");
    HistoryFilter filter;
    filter.serialNumber = args.Get("--sn");
    filter.sinceDate = args.Get("--since");
    if (args.Has("--sn") && filter.serialNumber.empty()) return UsageError("--sn takes a serial number");
    if (args.Has("--since") && !ValidDate(filter.sinceDate)) return UsageError("--since takes a date as YYYY-MM-DD");
    const std::string exportPath = args.Get("--export");
    if (args.Has("--export")) {
        if (exportPath.empty()) return UsageError("--export takes a file name");
        if (const std::string wrong = CliNotARegularFile(exportPath); !wrong.empty())
            return CliFail(CliNotARegularFileCode(exportPath), wrong);
    }

    // No database yet is no runs yet: reading never creates one.
    const std::string path = UpdateHistory::PathIn(AppDataFolder());
    std::vector<HistoryRun> runs;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        UpdateHistory history;
        if (!history.OpenForReading(path)) return CliFail(kHistoryUnavailable, history.Warning());
        runs = history.Runs(filter);
        if (!history.Warning().empty()) return CliFail(kHistoryUnavailable, history.Warning());
    }

    if (args.Has("--export")) {
        // Whole or not at all, and never through a name someone else could
        // have planted: a temporary file of an unguessable name beside it,
        // created exclusively, then renamed over it.
        const char* step = nullptr;
        if (const int error = ReplaceFileWith(exportPath, HistoryCsv(runs), &step); error < 0)
            return CliFail(error, "cannot write " + exportPath + ": " + std::strerror(-error));
        std::printf("Exported %zu update run%s to %s.\n", runs.size(), runs.size() == 1 ? "" : "s",
                    exportPath.c_str());
        return 0;
    }
    if (CliJsonMode()) {
        for (const HistoryRun& run : runs) CliJsonLine(JsonOf(run));
        return 0;
    }
    if (args.Has("--csv")) {
        // To a file or a pipe the CSV goes as it is; on a terminal its
        // fields could hold escape sequences, shown escaped like every
        // instrument text there (the line ends stay).
        std::string csv = HistoryCsv(runs);
        if (::isatty(STDOUT_FILENO)) {
            std::string lines;
            for (std::size_t start = 0; start < csv.size();) {
                std::size_t end = csv.find("\r\n", start);
                if (end == std::string::npos) end = csv.size();
                lines += EscapeControls(csv.substr(start, end - start)) + "\r\n";
                start = end + 2;
            }
            csv = lines;
        }
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        return 0;
    }
    PrintText(runs);
    return 0;
}

}  // namespace
