#pragma once

#include <cstdint>
#include <string>

#include "instrument/InstrumentKind.h"

struct LoggerSettings;

// Plain readers of the instrument's answers, for Orva_protocol and the
// update run. None of them touches a port. An answer looks like
// "\r" + value + "\r\n>".

// Reads a signed decimal number as "%d" / "%ld" would: after white space,
// an optional sign and digits. False when there is no number, or when it
// does not lie within [min, max] (a number that does not fit is no number).
bool ReadDecimal(const char* text, long min, long max, long* value);

// The value line of an answer: one leading "\r" and then one leading "\n"
// are skipped, and the characters up to the next "\r" or the end, at most
// max, are copied into out (which holds max + 1) and terminated. Returns the
// number copied.
unsigned ReadValueLine(const char* answer, char* out, unsigned max);

// The number of an answer, read after its first "\r" (from its start when it
// holds none) and one "\n" there. Unlike ReadValueLine it reads after the
// first line break wherever that is. False when no 32-bit number is there.
bool ReadNumberAfterLineBreak(const char* answer, std::int32_t* value);

// The hardware revision in a "get -hver" answer: the first character among
// its first 32 that is not white space; 0 when there is none.
char ReadHardwareRevision(const char* answer);

// How a list entry's answer ("get -cal 3") reads. An empty value line or
// the instrument's refusal ("Error") ends a list; a cut answer (no line end
// after the value, or no prompt after it) or a garbled one (the prompt in
// place of the value, a control character in it) is a lost answer, which
// must not be taken for the list's end.
enum class ListEntryAnswer { Value, End, Lost };
ListEntryAnswer ReadListEntryAnswer(const char* answer);

// True when text holds part (both present).
bool AnswerHolds(const char* text, const char* part);

// The kind an instrument named when the device protocol connected to it:
// its version text ("TX 1.73", trimmed, into *versionText when given), or
// KELO for the old Kelo firmware, the only one that predates "get -ver".
// UNKNOWN when the text names no kind.
InstrumentKind KindOfConnectedDevice(const LoggerSettings& settings, std::string* versionText);
