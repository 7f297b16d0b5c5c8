#pragma once

// The update history's rows as text for people and programs: the columns
// every export shares, their values, and CSV for spreadsheets.

#include <string>
#include <vector>

#include "history/UpdateHistory.h"

// The exported columns, in order: their keys (the CSV header, the JSON
// members) are snake_case.
const std::vector<std::string>& HistoryColumnKeys();

// A row's value of each exported column, as text ("" for none).
std::vector<std::string> HistoryColumnValues(const HistoryRun& run);

// One CSV field: quoted (with its quotes doubled) when it holds a comma, a
// quote, a line break or a blank at either end, else as it is. A field that
// begins with "=", "+", "-", "@", a tab or a CR (a spreadsheet would take it
// as a formula) gets a leading "'", unless it is a negative number.
std::string CsvField(const std::string& text);

// The rows as CSV (RFC 4180): the header line, then one record a row, every
// line ended by CR LF.
std::string HistoryCsv(const std::vector<HistoryRun>& runs);

