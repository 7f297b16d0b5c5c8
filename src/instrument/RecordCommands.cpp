// Reading the user and equation records from an instrument one at a time,
// and writing them back sorted by name after the instrument's list has been
// reset.
#include <cstdio>
#include <cstring>
#include <string>

#include "device/QUORIN_Protocol.h"
#include "instrument/InstrumentParse.h"
#include "instrument/Orva_protocol.h"
#include "serial/Timing.h"

namespace {

constexpr unsigned kRecordTimeoutMs = 2000;
constexpr unsigned kShortAnswerSize = 32;
// When the instrument does not tell how many records it has, this many are
// tried.
constexpr int kFallbackEquations = 100;
constexpr int kFallbackUsers = 25;
// The longest "set" command line the instrument takes, "\r" included.
constexpr unsigned kSetCommandMax = 255;

constexpr unsigned kResetTimeoutMs = 9500;
constexpr unsigned kResetAnswerSize = 128;
constexpr int kResetTries = 3;
constexpr unsigned kResetPauseMs = 1000;

// The command without its line end, for a log line.
void ShownCommand(const char* command, char* out, unsigned size)
{
    unsigned n = 0;
    while (command[n] != '\0' && command[n] != '\r' && command[n] != '\n' && n + 1 < size) {
        out[n] = command[n];
        ++n;
    }
    out[n] = '\0';
}

}  // namespace

int Orva_protocol::ExtractNames(RecordList* list, int type)
{
    if (!list || !list->records) {
        Log(10, "ExtractNames found an null record pointer");
        return kResultMissingArgument;
    }
    if (!RecordTypeName(type)) {
        Log(10, "ExtractNames found an unexpected record type \"%d\"", type);
        return kResultBadArgument;
    }
    for (int i = 0; i < list->count; ++i) {
        Record& record = list->records[i];
        if (type == kRecordEquation)
            EquationName(record.text, record.name, sizeof record.name);
        else
            UserRecordName(record.text, record.name, sizeof record.name);
    }
    return 1;
}

int Orva_protocol::AlphabetizeRecords(RecordList* list, int type)
{
    if (!RecordTypeName(type)) {
        Log(10, "AlphabetizeRecords found an unexpected record type \"%d\"", type);
        return kResultBadArgument;
    }
    const int r = ExtractNames(list, type);
    if (r < 0) return r;
    SortRecordsByName(list->records.get(), list->count);
    return 1;
}

int Orva_protocol::GetRecords_Serial(RecordList* list, int type)
{
    const char* name = RecordTypeName(type);
    if (!name) {
        Log(10, "GetRecords_Serial found an unexpected record type \"%d\"", type);
        return kResultBadArgument;
    }
    if (!list) return kResultMissingArgument;
    if (list->records) {
        Log(10, "GetRecords_Serial found a non-null \"%s\" set", name);
        FreeRecords(list);
    }
    list->count = 0;

    char command[64];
    std::snprintf(command, sizeof command, "get -%s\r", name);
    char answer[kShortAnswerSize];
    int elapsed = 0;
    int count = 0;
    const int r = Exchange(command, kRecordTimeoutMs, answer, sizeof answer, &elapsed);
    if (r <= 0)
        count = type == kRecordEquation ? kFallbackEquations : kFallbackUsers;
    else if (!ReadRecordCount(answer, &count) || count < 0)
        count = 0;  // no number (or a negative one) tells of no records
    if (count == 0) {
        Log(10, "GetRecords_Serial found no \"%s\" records in instrument", name);
        return 0;
    }
    Log(10, "GetRecords_Serial instrument reports %d \"%s\" records", count, name);
    // The count is the instrument's word: a garbled one must not size the
    // allocation. More than a settings file keeps cannot be carried anyway.
    const bool reported = r > 0;
    const int wanted = count;
    if (count > kRecordsMax) {
        Log(1, "GetRecords_Serial reads at most %d \"%s\" records of the %d reported", kRecordsMax, name, count);
        count = kRecordsMax;
    }

    if (!AllocateRecords(list, count)) {
        Log(10, "GetRecords_Serial couldn't allocate memory for %d records", count);
        return kResultNoMemory;
    }
    int read = 0;
    for (; read < count; ++read) {
        std::snprintf(command, sizeof command, "get -%s %d", name, read);
        if (GetValueString(command, kRecordTimeoutMs, list->records[read].text, kRecordTextMax) <= 0) break;
    }
    Log(10, "GetRecords_Serial retrieved %d of %d \"%s\" records", read, count, name);
    list->count = read;
    // Without a reported count the first failure is the list's end; with one,
    // the records past it are missing and the save is partial.
    if (reported && read < wanted) {
        Log(1, "GetRecords_Serial could not read \"%s\" records %d to %d", name, read, wanted - 1);
        return kOPPartial;
    }
    if (!reported && read < count) {
        // Without a count a failed record may be the list's end or a record
        // the instrument could not give: one that answers after it tells.
        char next[kRecordTextSize] = {};
        std::snprintf(command, sizeof command, "get -%s %d", name, read + 1);
        if (GetValueString(command, kRecordTimeoutMs, next, kRecordTextMax) > 0) {
            Log(1, "GetRecords_Serial could not read \"%s\" record %d, though record %d follows it", name, read,
                read + 1);
            return kOPPartial;
        }
    }
    return 1;
}

int Orva_protocol::SetRecords_Serial(RecordList* list, int type)
{
    const char* name = RecordTypeName(type);
    if (!name) {
        Log(10, "SetRecords_Serial found an unexpected record type \"%d\"", type);
        return kResultBadArgument;
    }
    if (!list || !list->records || list->count <= 0) {
        Log(10, "SetRecords_Serial found an empty \"%s\" set", name);
        return 0;
    }
    AlphabetizeRecords(list, type);

    // The instrument takes its records at consecutive indices: a record
    // that is not stored (too long to send, refused, unanswered) leaves its
    // index to the next one, and is named as missing.
    int index = 0;
    int slot = 0;
    std::string missing;
    for (; index < list->count && list->records[index].text[0] != '\0'; ++index) {
        const Record& record = list->records[index];
        char command[kRecordTextSize + 64];
        const int length = std::snprintf(command, sizeof command, "set -%s %d %s\r", name, slot, record.text);
        bool stored = false;
        if (length < 0 || static_cast<unsigned>(length) > kSetCommandMax) {
            // Cut short, the line would lose its end and run into the next
            // command: the record would be stored damaged, and so would the
            // next one.
            Log(1, "SetRecords_Serial can't set \"%s\" %d: the command is longer than %u characters", name, index,
                kSetCommandMax);
        } else {
            char answer[kShortAnswerSize];
            int elapsed = 0;
            const int r = Exchange(command, kRecordTimeoutMs, answer, sizeof answer, &elapsed);
            stored = r > 0 && AnswerHolds(answer, "OK");
            if (stored)
                Log(10, "SetRecords_Serial set \"%s\" %d to \"%s\" (%d ms)", name, slot, record.text, elapsed);
        }
        if (stored) {
            ++slot;
        } else {
            char one[kRecordNameSize + 32];
            std::snprintf(one, sizeof one, "%s%d \"%s\"", missing.empty() ? "" : ", ", index, record.name);
            missing += one;
        }
    }
    Log(10, "SetRecords_Serial retrieved %d of %d \"%s\" records", index, list->count, name);
    if (!missing.empty()) {
        Log(1, "SetRecords_Serial could not set the \"%s\" records %s", name, missing.c_str());
        return kOPPartial;
    }
    return 1;
}

int Orva_protocol::SendResetCommand(const char* command)
{
    if (!command || command[0] == '\0') return kResultMissingArgument;
    char shown[64];
    ShownCommand(command, shown, sizeof shown);
    const bool users = std::strstr(command, "user") != nullptr;
    int result = kOPBadAnswer;
    for (int attempt = 0; attempt < kResetTries; ++attempt) {
        char answer[kResetAnswerSize];
        int elapsed = 0;
        result = Exchange(command, kResetTimeoutMs, answer, sizeof answer, &elapsed);
        if (users) {
            // The user list's reset tells nothing worth waiting for: one try.
            Log(1, "\"%s\" returned %d (%d ms)", shown, result, elapsed);
            return result;
        }
        if (result > 0 && AnswerHolds(answer, "OK")) return 1;
        // An answer without "OK" did not confirm the reset.
        if (result > 0) result = kOPBadAnswer;
        Log(1, "\"%s\" failed with error %d (%d ms)", shown, result, elapsed);
        PumpDelay(kResetPauseMs);
    }
    return result;
}
