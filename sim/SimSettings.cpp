/*
 * Keeps the flash-resident settings and records of instruments that are not loggers, and handles
 * the preset, dump and erase paths shared with loggers. SimSettings builds the model lazily with
 * MakeFor: first the factory values of the kind's row, then, unless the flash was erased, the
 * configured presets. SimSettingsErased resets the model's kind to 0, which forces that rebuild on
 * the next call. Presets are parsed by SimParsePresets and validated by SimCheckPresets before
 * use; MakeFor itself skips keys it does not know.
 */
#include "SimSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "SimInstrument.h"
#include "SimLogger.h"
#include "SimLoggerSettings.h"

namespace {

bool Printable(const std::string& text)
{
    // Control bytes below 32 and DEL are refused; bytes of 128 and above pass.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127) return false;
    return true;
}

// "eqn07" gives the list "eqn" and 7; false for any other key.
bool RecordKey(const std::string& key, std::string* list, std::size_t* index)
{
    // "user05" gives "user" and 5; "eqn7" and "eqn123" fail the length test, and "eqnx1" returns
    // false at the digit test.
    for (const char* name : {"eqn", "user"}) {
        const std::string prefix = name;
        if (key.size() != prefix.size() + 2 || key.compare(0, prefix.size(), prefix) != 0) continue;
        const char tens = key[prefix.size()], ones = key[prefix.size() + 1];
        if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
        *list = prefix;
        *index = static_cast<std::size_t>((tens - '0') * 10 + (ones - '0'));
        return true;
    }
    return false;
}

std::string RecordKeyOf(const char* list, std::size_t index)
{
    // 7 gives "eqn07" and 12 gives "eqn12", so for indexes 0 to 99 the sorted key order matches
    // the index order.
    return std::string(list) + (index < 10 ? "0" : "") + std::to_string(index);
}

const SimSettingRow* RowByKey(const SimKindRow& kind, const std::string& key)
{
    for (const SimSettingRow& row : kind.settings)
        if (key == row.key) return &row;
    return nullptr;
}

void MakeFor(SimInstrument& sim, SimSettingsModel& model)
{
    const int kind = sim.Config().kind;
    model.kind = kind;
    model.values.clear();
    model.equations.clear();
    model.users.clear();
    const SimKindRow* row = SimKindRowOf(kind);
    if (!row) return;
    for (const SimSettingRow& setting : row->settings)
        model.values[setting.key] = setting.factory;
    if (model.erased) {
        // The serial number is written into each instrument at the factory,
        // not into its firmware: once the loader has erased the flash there
        // is none until the updater writes it back.
        if (model.values.count("sn")) model.values["sn"].clear();
        return;
    }
    // Keys that are neither a setting of the kind nor a record are skipped silently;
    // SimCheckPresets is where they get refused.
    for (const auto& [key, value] : sim.Config().settings) {
        std::string list;
        std::size_t index = 0;
        if (RowByKey(*row, key)) {
            model.values[key] = value;
        } else if (row->records && RecordKey(key, &list, &index)) {
            std::vector<std::string>& records = list == "eqn" ? model.equations : model.users;
            // Growing the list fills any skipped indexes with empty strings.
            if (records.size() <= index) records.resize(index + 1);
            records[index] = value;
        }
    }
}

}  // namespace

SimSettingsModel& SimSettings(SimInstrument& sim)
{
    SimSettingsModel& model = sim.Model<SimSettingsModel>();
    // The model is rebuilt on first use, after SimSettingsErased and whenever the configured kind
    // changes; a rebuild discards values written by "set".
    if (model.kind != sim.Config().kind) MakeFor(sim, model);
    return model;
}

const SimSettingRow* SimSettingByCommand(const SimInstrument& sim, const std::string& command)
{
    const SimKindRow* kind = SimKindRowOf(sim.Config().kind);
    if (!kind) return nullptr;
    const int version = SimVersionNumber(sim.VersionText());
    for (const SimSettingRow& row : kind->settings)
        if (command == row.command) return version >= row.fromVersion ? &row : nullptr;
    return nullptr;
}

bool SimAcceptValue(const SimSettingRow& row, const std::string& value, std::string* kept)
{
    if (row.form == SimValueForm::Number) {
        if (value.empty()) return false;
        char* end = nullptr;
        errno = 0;
        // strtol accepts leading blanks and a sign, and the kept text is canonical: "  +007" keeps
        // "7". "12a" fails the end test, and values outside the 32-bit range are refused.
        const long number = std::strtol(value.c_str(), &end, 10);
        if (*end != '\0' || errno == ERANGE || number < -2147483647L - 1 || number > 2147483647L) return false;
        *kept = std::to_string(number);
        return true;
    }
    // Text is bounded by the row's maxLength and must be printable.
    if (value.size() > row.maxLength || !Printable(value)) return false;
    *kept = value;
    return true;
}

void SimSettingsErased(SimInstrument& sim)
{
    SimSettingsModel& model = sim.Model<SimSettingsModel>();
    model.erased = true;
    model.kind = 0;  // made again, from the factory values, on next use
    SimLoggerModel& logger = sim.Model<SimLoggerModel>();
    logger.settings.clear();
    logger.presetsApplied = true;
}

std::string SimDumpSettings(SimInstrument& sim)
{
    std::map<std::string, std::string> all;
    if (SimIsLogger(sim)) {
        all = SimLoggerOwnSettings(sim);
    } else {
        const SimSettingsModel& model = SimSettings(sim);
        const SimKindRow* kind = SimKindRowOf(sim.Config().kind);
        const int version = SimVersionNumber(sim.VersionText());
        if (kind)
            for (const SimSettingRow& row : kind->settings)
                if (version >= row.fromVersion) all[row.key] = model.values.at(row.key);
        for (std::size_t i = 0; i < model.equations.size(); ++i)
            all[RecordKeyOf("eqn", i)] = model.equations[i];
        for (std::size_t i = 0; i < model.users.size(); ++i)
            all[RecordKeyOf("user", i)] = model.users[i];
    }
    std::string text;
    for (const auto& [key, value] : all)
        text += key + "=" + value + "\n";
    return text;
}

int SimWriteSettingsDump(SimInstrument& sim, const std::string& path)
{
    const std::string text = SimDumpSettings(sim);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The return is -errno when the file cannot be opened. A failed write keeps the write's errno,
    // or EIO if that is zero; a close error is reported only when the write succeeded.
    if (!file) return -errno;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) return -errno;
    return written ? 0 : -(error ? error : EIO);
}

bool SimCheckPresets(const SimConfig& config, std::string& error)
{
    const SimKindRow* kind = SimKindRowOf(config.kind);
    if (!kind) {
        error = "no such kind";
        return false;
    }
    std::size_t counts[2] = {0, 0};  // eqn, user: the next index expected
    for (const auto& [key, value] : config.settings) {  // sorted: records come in index order
        std::string list;
        std::size_t index = 0;
        if (kind->logger) {
            if (!SimLoggerKeeps(key)) {
                error = "a " + std::string(kind->code) + " logger keeps no setting '" + key + "'";
                return false;
            }
            if (!Printable(value)) {
                error = "the value of '" + key + "' holds a control character";
                return false;
            }
        } else if (const SimSettingRow* row = RowByKey(*kind, key)) {
            std::string kept;
            if (!SimAcceptValue(*row, value, &kept)) {
                error = "'" + value + "' is no value for '" + key + "' (" +
                        (row->form == SimValueForm::Number ? std::string("a whole number")
                                                           : "a text of at most " + std::to_string(row->maxLength) +
                                                                 " characters") +
                        ")";
                return false;
            }
        } else if (kind->records && RecordKey(key, &list, &index)) {
            std::size_t& expected = counts[list == "eqn" ? 0 : 1];
            const std::size_t capacity = list == "eqn" ? kSimMaxEquations : kSimMaxUsers;
            // With eqn00 then eqn02, eqn02 arrives while 1 is expected and is refused; a 100th
            // equation fails the capacity test.
            if (index != expected || index >= capacity) {
                error = "record '" + key + "' out of order: records are numbered from 00 without a gap (at most " +
                        std::to_string(capacity) + ")";
                return false;
            }
            // This enforces the 1 to 256 bounds given in the message, and printability.
            if (value.empty() || value.size() > kSimMaxRecordText || !Printable(value)) {
                error = "record '" + key + "' must be a text of 1 to 256 characters";
                return false;
            }
            ++expected;
        } else {
            error = "kind " + std::to_string(config.kind) + " (" + kind->code + ") keeps no setting '" + key + "'";
            return false;
        }
    }
    return true;
}

bool SimParsePresets(const std::string& text, std::map<std::string, std::string>& presets, std::string& error)
{
    std::size_t start = 0;
    int number = 0;
    // Line numbers count blank and comment lines too, and a trailing "\r" is dropped. The key ends
    // at the first "=", so "a=b=c" sets a to "b=c", while "=x" is refused. A repeated key keeps
    // its last value, and existing presets are overwritten, never removed.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "line " + std::to_string(number) + " is not KEY=VALUE";
            return false;
        }
        presets[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}
