/*
 * Turns record texts into sortable names and keeps the record lists in order. An equation's name
 * is cut from the front of its text, and a user record's name from a field of its Base64-decoded
 * text. A case-blind insertion sort then orders the records by those names. AllocateRecords and
 * FreeRecords keep the count and the array in step, and ReadRecordCount turns a count answer into
 * an int.
 */
#include "instrument/RecordLists.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "instrument/InstrumentParse.h"

namespace {

// A Base64 text of 256 characters decodes to 192 bytes.
constexpr unsigned kDecodedSize = kRecordTextSize * 3 / 4 + 1;

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void Terminate(char* name, unsigned nameSize, unsigned length)
{
    // The index is clamped to the last slot, so the terminator always lands inside the buffer: a
    // length of 40 in a 33-byte name puts the NUL at index 32.
    name[length < nameSize ? length : nameSize - 1] = '\0';
}

}  // namespace

const char* RecordTypeName(int type)
{
    switch (type) {
        case kRecordEquation:
            return "eqn";
        case kRecordUser:
            return "user";
        default:
            return nullptr;
    }
}

bool AllocateRecords(RecordList* list, int count)
{
    FreeRecords(list);
    if (count <= 0) return true;
    // The trailing () value-initialises the array, so every name and text starts empty. With
    // nothrow, a failed allocation gives a null pointer, and because FreeRecords already ran, the
    // list is left with count 0.
    list->records.reset(new (std::nothrow) Record[static_cast<std::size_t>(count)]());
    if (!list->records) return false;
    list->count = count;
    return true;
}

void FreeRecords(RecordList* list)
{
    list->records.reset();
    list->count = 0;
}

void EquationName(const char* text, char* name, unsigned nameSize)
{
    if (!name || nameSize == 0) return;
    unsigned n = 0;
    if (text) {
        // Copying stops at a space, at the end of the text, after 20 characters, or one short of
        // the buffer, whichever comes first: "Flow_rate`A x" gives "Flow rate,A".
        for (; n < kEquationNameMax && n + 1 < nameSize && text[n] != '\0' && text[n] != ' '; ++n) {
            const char c = text[n];
            name[n] = c == '_' ? ' ' : c == '`' ? ',' : c;
        }
    }
    Terminate(name, nameSize, n);
}

unsigned DecodeBase64(const char* text, char* out, unsigned outSize)
{
    if (!out || outSize == 0) return 0;
    unsigned written = 0;
    unsigned bits = 0;
    int pending = 0;  // bits collected and not yet written
    for (const char* p = text; p && *p != '\0' && *p != '='; ++p) {
        const int v = Base64Value(*p);
        if (v < 0) continue;
        // Each character adds six bits, and a byte is taken once eight are pending. For "TWE=":
        // T=19 and W=22 give 1238 with 12 bits, so the byte is (1238>>4)&0xFF = 77; E=4 then gives
        // byte 97, and "=" ends the data with the two bytes "Ma".
        bits = (bits << 6) | static_cast<unsigned>(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            // One slot always stays free for the terminator, so at most outSize-1 bytes are
            // written.
            if (written + 1 >= outSize) break;
            out[written++] = static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    out[written] = '\0';
    return written;
}

void UserRecordName(const char* text, char* name, unsigned nameSize)
{
    if (!name || nameSize == 0) return;
    name[0] = '\0';
    // 193 bytes: the 192 bytes a full 256-character text decodes to, plus the terminator.
    char decoded[kDecodedSize];
    DecodeBase64(text, decoded, sizeof decoded);
    const char* field = decoded;
    // Three tabs are passed to reach the fourth field: "a\tb\tc\tPUMP1\tx" yields "PUMP1".
    for (int tabs = 0; tabs < 3; ++tabs) {
        field = std::strchr(field, '\t');
        if (!field) return;
        ++field;
    }
    unsigned n = 0;
    while (n < kUserNameMax && n + 1 < nameSize && field[n] != '\0' && field[n] != '\t' && field[n] != '\r' &&
           field[n] != '\n') {
        name[n] = field[n];
        ++n;
    }
    Terminate(name, nameSize, n);
}

bool RecordNamePrecedes(const char* a, const char* b)
{
    for (int i = 0; i < kRecordCompareMax; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca == 0) return true;  // a ends at or before b, equal up to here
        if (ca != cb) return ca < cb;
    }
    return true;  // equal over the whole length compared
}

void SortRecordsByName(Record* records, int count)
{
    if (!records) return;
    // Equal names count as preceding, so a record moves in front of every earlier record with the
    // same name; a count of 1 or less sorts nothing.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && RecordNamePrecedes(records[j].name, records[j - 1].name); --j)
            std::swap(records[j], records[j - 1]);
}

bool ReadRecordCount(const char* answer, int* count)
{
    long number = 0;
    // Bounded to the int range, so the cast keeps the value; on failure *count is left untouched.
    if (!ReadDecimal(answer, INT_MIN, INT_MAX, &number)) return false;
    *count = static_cast<int>(number);
    return true;
}
