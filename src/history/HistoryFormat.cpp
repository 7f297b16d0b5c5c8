/*
 * Turns history runs into text: HistoryColumnKeys and HistoryColumnValues give one column's key
 * and value at the same index, CsvField escapes one value, and HistoryCsv joins them into lines.
 */
#include "history/HistoryFormat.h"

#include <cstdio>
#include <string_view>

namespace {

std::string OptionalText(const std::optional<int>& value)
{
    // A missing value becomes an empty field, not "0".
    return value ? std::to_string(*value) : std::string();
}

std::string SecondsText(const std::optional<double>& seconds)
{
    if (!seconds) return {};
    char text[32];
    // One decimal place, so 12.345 seconds prints as "12.3".
    std::snprintf(text, sizeof text, "%.1f", *seconds);
    return text;
}

}  // namespace

const std::vector<std::string>& HistoryColumnKeys()
{
    // The order here must match HistoryColumnValues entry by entry; both hold 19 columns.
    static const std::vector<std::string> keys = {
        "id",          "started_utc",   "ended_utc",    "front_end",    "updater_version", "port",
        "adapter_serial", "kind",       "instrument",   "serial_number", "old_version",    "new_version",
        "result",      "result_code",   "explanation",  "seconds",      "settings_archive", "restore_checked",
        "restore_matched"};
    return keys;
}

std::vector<std::string> HistoryColumnValues(const HistoryRun& run)
{
    return {std::to_string(run.id), run.startedUtc,     run.endedUtc,       run.frontEnd,
            run.updaterVersion,     run.port,           run.adapterSerial,  run.kindCode,
            run.instrumentName,     run.serialNumber,   run.oldVersion,     run.newVersion,
            run.outcome,            OptionalText(run.resultCode), run.explanation, SecondsText(run.seconds),
            run.settingsArchive,    OptionalText(run.restoreChecked), OptionalText(run.restoreMatched)};
}

namespace {

// A negative number as the rows hold one ("-21", "-0.5").
bool IsNegativeNumber(const std::string& text)
{
    // Starts at 1 to skip the '-' the caller has already seen: "-21" and "-0.5" pass, while "-",
    // "-1." and "-1.5x" fail.
    std::size_t i = 1;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
        if (digits == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::string CsvField(const std::string& raw)
{
    // A spreadsheet takes a field that begins with one of these as a
    // formula: an instrument's serial number "=HYPERLINK(...)" would be one.
    // A leading quote makes it text (a negative number stays a number).
    std::string text = raw;
    // "=SUM(A1)" becomes "'=SUM(A1)", "-x" becomes "'-x", and "-5" stays as it is.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
        !(text.front() == '-' && IsNegativeNumber(text)))
        text.insert(text.begin(), '\'');
    // Checked after the prefix is added, so a field such as "=a,b" gets both the quote mark and
    // the surrounding quotes.
    const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return text;
    std::string field = "\"";
    for (const char c : text) {
        // Each inner quote is doubled: a"b becomes "a""b".
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

std::string HistoryCsv(const std::vector<HistoryRun>& runs)
{
    // Joins a line's fields with commas and ends the line with CR LF.
    auto line = [](const std::vector<std::string>& fields) {
        std::string text;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) text += ',';
            text += CsvField(fields[i]);
        }
        return text + "\r\n";
    };
    // The header always comes first, so an empty list still gives one line.
    std::string csv = line(HistoryColumnKeys());
    for (const HistoryRun& run : runs) csv += line(HistoryColumnValues(run));
    return csv;
}
