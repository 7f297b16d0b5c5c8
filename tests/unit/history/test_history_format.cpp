// The history's CSV: RFC 4180 quoting, read back by a CSV reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/HistoryFormat.h"
#include "support/CsvReader.h"

namespace {

// Fields are quoted only for a comma, a quote, CR or LF, or a leading or trailing space, and
// quotes inside are doubled. An empty field and non-ASCII text pass through unchanged.
TEST(HistoryCsv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    struct Case {
        std::string text;
        std::string field;
    };
    for (const Case& c : {Case{"TX-20417", "TX-20417"}, Case{"", ""}, Case{"a,b", "\"a,b\""},
                          Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\nlines", "\"two\nlines\""},
                          Case{"cr\r\nlf", "\"cr\r\nlf\""}, Case{" padded ", "\" padded \""},
                          Case{"Grüße", "Grüße"}})
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// A leading =, +, -, @, tab or CR gets an apostrophe prefix. Where the text also needs quoting, as
// with CR or the inner quotes of HYPERLINK, the prefix goes inside the quotes. A minus followed by
// a number such as -21 or -0.5 is left alone, and so is TX-1, whose dash is not leading.
TEST(HistoryCsv, FieldsThatASpreadsheetWouldTakeAsAFormulaAreNeutralised)
{
    struct Case {
        std::string text;
        std::string field;
    };
    for (const Case& c : {Case{"=1+1", "'=1+1"}, Case{"+1+1", "'+1+1"}, Case{"-1+2", "'-1+2"},
                          Case{"@SUM(A1:A9)", "'@SUM(A1:A9)"}, Case{"\tx", "'\tx"}, Case{"\rx", "\"'\rx\""},
                          Case{"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
                          // Numbers stay numbers: a result code, seconds.
                          Case{"-21", "-21"}, Case{"-0.5", "-0.5"}, Case{"TX-1", "TX-1"}})
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(HistoryCsv, EveryRowReadsBackAsItWasWithTheHeaderFirst)
{
    HistoryRun plain;
    plain.id = 7;
    plain.startedUtc = "2026-03-09T13:05:07Z";
    plain.endedUtc = "2026-03-09T13:05:56Z";
    plain.frontEnd = "cli";
    plain.updaterVersion = "1.16.0.79";
    plain.port = "/dev/ttyUSB1";
    plain.kindCode = "TX";
    plain.instrumentName = "Tallix";
    plain.serialNumber = "TX-20417";
    plain.oldVersion = "1.70";
    plain.newVersion = "1.73";
    plain.outcome = "ok";
    plain.resultCode = 1;
    plain.explanation = "updated";
    plain.seconds = 49.04;
    // A copy of plain with fields that need quoting: a comma and quotes in the serial, a newline
    // in the explanation, no new version and no seconds.
    HistoryRun awkward = plain;
    awkward.id = 8;
    awkward.serialNumber = "SN,\"7\"";
    awkward.outcome = "failed";
    awkward.resultCode = -21;
    awkward.newVersion.clear();
    awkward.explanation = "stopped in the loader:\nrun the update again";
    awkward.seconds.reset();

    // The awkward run is passed first and must come back first, so rows keep the given order
    // rather than being sorted by id.
    const std::string csv = HistoryCsv({awkward, plain});
    // Every record ends with CR LF, including the last.
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    bool ok = false;
    const auto records = ReadCsv(csv, &ok);
    EXPECT_TRUE(ok) << csv;
    ASSERT_EQ(records.size(), 3u) << csv;
    EXPECT_EQ(records[0], HistoryColumnKeys());
    EXPECT_EQ(records[1], HistoryColumnValues(awkward));
    EXPECT_EQ(records[2], HistoryColumnValues(plain));
    const auto& keys = HistoryColumnKeys();
    // Looks up a field by its column key, answering "?" if the key is not among the columns.
    auto at = [&](const std::vector<std::string>& record, const std::string& key) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return record.at(i);
        return std::string("?");
    };
    EXPECT_EQ(at(records[1], "serial_number"), "SN,\"7\"");
    EXPECT_EQ(at(records[1], "explanation"), "stopped in the loader:\nrun the update again");
    EXPECT_EQ(at(records[1], "result_code"), "-21");
    // Seconds that were reset are written as an empty field.
    EXPECT_EQ(at(records[1], "seconds"), "");
    // 49.04 seconds are written with one decimal place, giving "49.0".
    EXPECT_EQ(at(records[2], "seconds"), "49.0");
    EXPECT_EQ(at(records[2], "new_version"), "1.73");
}

}  // namespace
