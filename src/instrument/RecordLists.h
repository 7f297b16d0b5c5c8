#pragma once

#include <memory>

// The lists of records that users define in some instruments (user records
// and equation records). A list is read from the instrument one record at a
// time, kept in Orva_protocol, kept in the settings file as numbered lines,
// and written back sorted by the records' names after the instrument's own
// list has been reset. The helpers here are plain functions; the exchanges
// with the instrument are Orva_protocol's.

constexpr int kRecordNameSize = 33;   // 32 characters and the NUL
constexpr int kRecordTextSize = 257;  // 256 characters and the NUL
constexpr int kRecordTextMax = kRecordTextSize - 1;

// Longest names taken from a record's text.
constexpr int kEquationNameMax = 20;
constexpr int kUserNameMax = 9;
// The most records of one type a settings file keeps (keys "eqn00" to
// "eqn99"); a count an instrument reports is capped to it before anything is
// allocated.
constexpr int kRecordsMax = 100;
// How far the sort compares two names.
constexpr int kRecordCompareMax = 32;

// One record: its name (derived from the text, for sorting) and its text as
// the instrument gives it.
struct Record {
    char name[kRecordNameSize];
    char text[kRecordTextSize];
};

// A count and an owned array of that many records.
struct RecordList {
    int count = 0;
    std::unique_ptr<Record[]> records;
};

// Record types: the type's name is used in the commands and in the settings
// file's keys.
enum RecordType : int {
    kRecordEquation = 1,  // "eqn"
    kRecordUser = 2,      // "user"
};

// "eqn" or "user"; null for any other type.
const char* RecordTypeName(int type);

// Replaces the list's records with count cleared ones (none for a count of 0
// or less). False when the memory could not be had; the list is empty then.
bool AllocateRecords(RecordList* list, int count);
void FreeRecords(RecordList* list);

// An equation's name: its text up to the first space or the end, at most 20
// characters, with "_" standing for a space and "`" for a comma.
void EquationName(const char* text, char* name, unsigned nameSize);

// A user record's name: its text decoded from Base64, then the fourth
// tab-separated field, at most 9 characters; empty with fewer than three
// tabs. The field also ends at a line end.
void UserRecordName(const char* text, char* name, unsigned nameSize);

// Decodes standard Base64 into out, always terminated. Characters outside
// the alphabet (line ends, blanks) are passed over; "=" ends the data; a
// last group of two or three characters gives one or two bytes, a lone
// character none. Decoding stops where out is full. Returns the bytes
// written (not counting the terminator).
unsigned DecodeBase64(const char* text, char* out, unsigned outSize);

// The sort order of names: comparing at most 32 characters without regard
// to case, a precedes b when it is smaller at the first difference, or when
// it ends at or before b's end while equal up to there. Equal names
// therefore precede each other.
bool RecordNamePrecedes(const char* a, const char* b);

// Sorts by insertion on the names: each record from the second on moves
// towards the front while it precedes the one before it. A record thus
// moves in front of the records that have the same name.
void SortRecordsByName(Record* records, int count);

// The number at the start of a count answer, after white space; false when
// there is none (or it does not fit an int).
bool ReadRecordCount(const char* answer, int* count);
