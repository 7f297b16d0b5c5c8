#pragma once

// A reader of CSV as RFC 4180 defines it, to read back what the updater
// exports: records end in CR LF (a lone LF is taken too), a field in double
// quotes may hold commas, line breaks and doubled quotes.

#include <string>
#include <vector>

// The records of text; false in ok when a quoted field is not closed or a
// quote stands inside an unquoted field.
inline std::vector<std::vector<std::string>> ReadCsv(const std::string& text, bool* ok = nullptr)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool good = true;
    std::size_t i = 0;
    bool fieldStarted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (!fieldStarted && c == '"') {
            fieldStarted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += text[i++];
            }
            if (!closed) good = false;
            if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') good = false;
            continue;
        }
        if (c == ',') {
            record.push_back(field);
            field.clear();
            fieldStarted = false;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) good = false;
            i += c == '\r' ? 2 : 1;
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            fieldStarted = false;
            continue;
        }
        if (c == '"') good = false;
        fieldStarted = true;
        field += c;
        ++i;
    }
    if (fieldStarted || !record.empty()) {
        record.push_back(field);
        records.push_back(record);
    }
    if (ok) *ok = good;
    return records;
}
