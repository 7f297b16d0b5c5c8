// Orva_protocol's record lists against a scripted instrument: reading them
// one record at a time, writing them back sorted, and the reset commands.
#include <cstring>
#include <string>
#include <vector>

#include "support/CountOf.h"
#include "unit/instrument/InstrumentTestSupport.h"

namespace {

// Tests Orva_protocol's record lists against scripted_, whose answer rule decides the reply to
// each command, so the exact command strings can be checked. GetRecords_Serial asks for a count
// with "get -<type>" and then fetches each record with "get -<type> <index>". SetRecords_Serial
// sorts the list in place by record name and sends each text with "set -<type> <index> <text>".
// SendResetCommand sends a reset once or with retries. Fill builds a list from texts, and
// ConfirmSets answers only set commands. Tests check the return code, the list, the commands
// written and the fixture's log.
void Fill(RecordList* list, const std::vector<std::string>& texts)
{
    // The list's count becomes the number of texts, which the count check after the refused calls
    // relies on. strcpy needs each text to fit Record::text's 257 bytes, and the longest text used
    // here is 244 characters.
    ASSERT_TRUE(AllocateRecords(list, static_cast<int>(texts.size())));
    for (std::size_t i = 0; i < texts.size(); ++i)
        std::strcpy(list->records[i].text, texts[i].c_str());
}

// Answers every "set" with OK.
std::string ConfirmSets(const std::string& write)
{
    // rfind from position 0 matches only at the start, so this is a prefix test. Any other command
    // gets an empty string, meaning no answer.
    return write.rfind("set -", 0) == 0 ? Answer("OK") : std::string();
}

}  // namespace

TEST_F(InstrumentTest, SetRecordsSendsEquationsSortedByName)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, ConfirmSets), 1);
    RecordList& list = op_->EquationRecords();
    Fill(&list, {"b x+1", "A x*2", "a x-3"});
    EXPECT_EQ(op_->SetRecords_Serial(&list, kRecordEquation), 1);
    // Each record is sent at the next index in sorted order. Names come from the text before the
    // space, and "a" sorts before "A", which sorts before "b".
    EXPECT_EQ(scripted_.Written(),
              (std::vector<std::string>{"set -eqn 0 a x-3\r", "set -eqn 1 A x*2\r", "set -eqn 2 b x+1\r"}));
    // The sort rearranges the caller's list itself and fills in the names it sorted by.
    EXPECT_STREQ(list.records[0].name, "a");
    EXPECT_TRUE(Logged("SetRecords_Serial set \"eqn\" 1 to \"A x*2\" ("));
    // The setting path logs its count with the same "retrieved" wording as the reading path.
    EXPECT_TRUE(Logged("SetRecords_Serial retrieved 3 of 3 \"eqn\" records"));
}

TEST_F(InstrumentTest, SetRecordsStopsAtTheFirstEmptyText)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, ConfirmSets), 1);
    // None of these has a name: the sort reverses them, so "REVG" comes
    // first and the empty one second.
    RecordList list;
    Fill(&list, {"QUJD", "", "REVG"});
    EXPECT_EQ(op_->SetRecords_Serial(&list, kRecordUser), 1);
    // Sending stops at the empty text, so "QUJD", which sorts after it, is never sent.
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"set -user 0 REVG\r"});
    EXPECT_TRUE(Logged("SetRecords_Serial retrieved 1 of 3 \"user\" records"));
}

TEST_F(InstrumentTest, SetRecordsGoesOnAfterAnUnconfirmedRecordAtTheIndexItLeftFree)
{
    InstrumentInfo info{};
    // Only "b" at index 0 is confirmed, so "a" at index 0 gets no answer.
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"set -eqn 0 b\r", Answer("OK")}})), 1);
    RecordList list;
    Fill(&list, {"a", "b"});
    // The record the instrument did not take is missing: the restore is
    // partial and names it.
    EXPECT_EQ(op_->SetRecords_Serial(&list, kRecordEquation), kOPPartial);
    EXPECT_EQ(scripted_.CountWritten("set -eqn 0 a\r"), 3);  // one transaction, three tries
    // Since "a" was not taken, "b" goes to index 0 instead of 1.
    EXPECT_EQ(scripted_.CountWritten("set -eqn 0 b\r"), 1);
    EXPECT_EQ(scripted_.CountWritten("set -eqn 1 b\r"), 0);
    EXPECT_TRUE(Logged("SetRecords_Serial set \"eqn\" 0 to \"b\" ("));
    EXPECT_TRUE(Logged("SetRecords_Serial could not set the \"eqn\" records 0 \"a\""));
}

TEST_F(InstrumentTest, SetRecordsNeverSendsACommandCutShort)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, ConfirmSets), 1);
    RecordList list;
    // "set -eqn 0 " and the line end leave room for 243 characters.
    Fill(&list, {"a" + std::string(242, 'x'), "b" + std::string(243, 'y'), "c", "d"});
    EXPECT_EQ(op_->SetRecords_Serial(&list, kRecordEquation), kOPPartial);
    const std::vector<std::string> written = scripted_.Written();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], "set -eqn 0 a" + std::string(242, 'x') + "\r");
    EXPECT_EQ(written[0].size(), 255u);
    // The records after the one skipped go to the next indices in turn:
    // the instrument takes no gap.
    EXPECT_EQ(written[1], "set -eqn 1 c\r");
    EXPECT_EQ(written[2], "set -eqn 2 d\r");
    EXPECT_TRUE(Logged("SetRecords_Serial can't set \"eqn\" 1: the command is longer than 255 characters"));
    // The log quotes the skipped text cut to 20 characters: "b" and then 19 'y'.
    EXPECT_TRUE(Logged("SetRecords_Serial could not set the \"eqn\" records 1 \"b" + std::string(243, 'y').substr(0, 19) + "\""));
}

TEST_F(InstrumentTest, EmptyListsAndBadTypes)
{
    RecordList list;
    // An empty list returns 0 instead of an error code.
    EXPECT_EQ(op_->SetRecords_Serial(&list, kRecordUser), 0);
    EXPECT_TRUE(Logged("SetRecords_Serial found an empty \"user\" set"));
    // An empty list has no record array, which ExtractNames and AlphabetizeRecords report as a
    // missing argument.
    EXPECT_EQ(op_->ExtractNames(&list, kRecordUser), kResultMissingArgument);
    EXPECT_TRUE(Logged("ExtractNames found an null record pointer"));
    EXPECT_EQ(op_->AlphabetizeRecords(&list, kRecordEquation), kResultMissingArgument);

    Fill(&list, {"a"});
    EXPECT_EQ(op_->SetRecords_Serial(&list, 0), kResultBadArgument);
    EXPECT_TRUE(Logged("SetRecords_Serial found an unexpected record type \"0\""));
    EXPECT_EQ(op_->GetRecords_Serial(&list, 3), kResultBadArgument);
    EXPECT_TRUE(Logged("GetRecords_Serial found an unexpected record type \"3\""));
    EXPECT_EQ(op_->AlphabetizeRecords(&list, 3), kResultBadArgument);
    EXPECT_TRUE(Logged("AlphabetizeRecords found an unexpected record type \"3\""));
    EXPECT_EQ(op_->ExtractNames(&list, -1), kResultBadArgument);
    EXPECT_TRUE(Logged("ExtractNames found an unexpected record type \"-1\""));
    EXPECT_EQ(list.count, 1);  // refused, nothing changed
    // The object was never connected, so no port was created even for the calls that went through
    // their checks.
    EXPECT_EQ(provider_.creates, 0);
}

TEST_F(InstrumentTest, ExtractNamesOfEquationsAndUsers)
{
    RecordList equations;
    Fill(&equations, {"my_eq`2 x", "Plain y"});
    EXPECT_EQ(op_->ExtractNames(&equations, kRecordEquation), 1);
    // The equation name is the text before the first space, with '_' turned into a space and '`'
    // into a comma.
    EXPECT_STREQ(equations.records[0].name, "my eq,2");
    EXPECT_STREQ(equations.records[1].name, "Plain");

    RecordList users;
    Fill(&users, {"YQliCWMJTkFNRQl4", "YQliCWM="});
    EXPECT_EQ(op_->ExtractNames(&users, kRecordUser), 1);
    EXPECT_STREQ(users.records[0].name, "NAME");
    EXPECT_STREQ(users.records[1].name, "");  // fewer than three tabs
}

TEST_F(InstrumentTest, GetRecordsReadsAsManyAsReported)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info,
                              AnswerTable({{"get -eqn\r", Answer("2")},
                                           {"get -eqn 0\r", Answer("one x")},
                                           {"get -eqn 1\r", Answer("two y")},
                                           {"get -eqn 2\r", Answer("three z")}})),
              1);
    RecordList& list = op_->EquationRecords();
    // The list's old contents are replaced by what is read.
    Fill(&list, {"old"});
    EXPECT_EQ(op_->GetRecords_Serial(&list, kRecordEquation), 1);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.records[0].text, "one x");
    EXPECT_STREQ(list.records[1].text, "two y");
    // Record 2 could be answered but is never asked for, because the count reported is 2.
    EXPECT_EQ(scripted_.CountWritten("get -eqn 2\r"), 0);
    EXPECT_TRUE(Logged("GetRecords_Serial found a non-null \"eqn\" set"));
    EXPECT_TRUE(Logged("GetRecords_Serial instrument reports 2 \"eqn\" records"));
    EXPECT_TRUE(Logged("GetRecords_Serial retrieved 2 of 2 \"eqn\" records"));
}

TEST_F(InstrumentTest, GetRecordsReadInPartIsPartialAndNamesTheMissingRecords)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info,
                              AnswerTable({{"get -eqn\r", Answer("4")},
                                           {"get -eqn 0\r", Answer("one x")},
                                           {"get -eqn 1\r", Answer("two y")}})),
              1);
    RecordList& list = op_->EquationRecords();
    EXPECT_EQ(op_->GetRecords_Serial(&list, kRecordEquation), kOPPartial);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.records[1].text, "two y");
    EXPECT_TRUE(Logged("GetRecords_Serial retrieved 2 of 4 \"eqn\" records"));
    // The missing range runs from the first unread index to the reported count minus one: 2 to 3.
    EXPECT_TRUE(Logged("GetRecords_Serial could not read \"eqn\" records 2 to 3"));
}

TEST_F(InstrumentTest, GetRecordsCapsTheReportedCountBeforeAllocating)
{
    // Three million records reported (a garbled count): no more than a
    // settings file keeps are allocated and asked for.
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info,
                              [](const std::string& write) {
                                  if (write == "get -user\r") return Answer("3000000");
                                  if (write.rfind("get -user ", 0) == 0)
                                      return Answer("U" + write.substr(10, write.size() - 11));
                                  return std::string();
                              }),
              1);
    RecordList& list = op_->UserRecords();
    EXPECT_EQ(op_->GetRecords_Serial(&list, kRecordUser), kOPPartial);
    // The count is capped at kRecordsMax, which the log shows as 100, so indices 0 to 99 are read.
    EXPECT_EQ(list.count, kRecordsMax);
    EXPECT_STREQ(list.records[kRecordsMax - 1].text, "U99");
    EXPECT_EQ(scripted_.CountWritten("get -user 100\r"), 0);
    EXPECT_TRUE(Logged("GetRecords_Serial reads at most 100 \"user\" records of the 3000000 reported"));
    // The gap is logged up to the reported count minus one, 2999999, although those records were
    // never asked for.
    EXPECT_TRUE(Logged("GetRecords_Serial could not read \"user\" records 100 to 2999999"));
}

TEST_F(InstrumentTest, GetRecordsWhenTheInstrumentHasNone)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"get -user\r", Answer("0")}})), 1);
    RecordList list;
    // A count of 0 returns 0 and allocates nothing, so records stays null.
    EXPECT_EQ(op_->GetRecords_Serial(&list, kRecordUser), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.records, nullptr);
    EXPECT_TRUE(Logged("GetRecords_Serial found no \"user\" records in instrument"));
}

// tried is the count GetRecords_Serial assumes for the type when its count query goes unanswered.
struct FallbackCase {
    const char* name;
    int type;
    const char* typeName;
    int tried;
};

class RecordCountUnanswered : public InstrumentTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(RecordCountUnanswered, TriesTheDefaultCountAndKeepsWhatWasRead)
{
    const FallbackCase& c = GetParam();
    const std::string name = c.typeName;
    InstrumentInfo info{};
    // The count query has no entry, and record 2 gets no answer while records 0, 1 and 3 do.
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info,
                              AnswerTable({{"get -" + name + " 0\r", Answer("first")},
                                           {"get -" + name + " 1\r", Answer("second")},
                                           {"get -" + name + " 3\r", Answer("after the gap")}})),
              1);
    RecordList list;
    // Without a count, the record after a failed one tells whether the
    // list ended there: here it did not, so a record was lost and the read
    // is partial (what was read is kept).
    EXPECT_EQ(op_->GetRecords_Serial(&list, c.type), kOPPartial);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.records[1].text, "second");
    // Record 3 is asked for once after record 2 fails, to find out whether the list ended at 2.
    EXPECT_EQ(scripted_.CountWritten("get -" + name + " 3\r"), 1);
    EXPECT_TRUE(Logged("GetRecords_Serial could not read \"" + name + "\" record 2, though record 3 follows it"));
    EXPECT_TRUE(Logged("GetRecords_Serial instrument reports " + std::to_string(c.tried) + " \"" + name +
                       "\" records"));
    EXPECT_TRUE(Logged("GetRecords_Serial retrieved 2 of " + std::to_string(c.tried) + " \"" + name +
                       "\" records"));
}

// The assumed counts are 25 for users and 100 for equations.
INSTANTIATE_TEST_SUITE_P(Types, RecordCountUnanswered,
                         ::testing::Values(FallbackCase{"Users", kRecordUser, "user", 25},
                                           FallbackCase{"Equations", kRecordEquation, "eqn", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstrumentTest, ResetOfTheUserListIsSentOnceAndNotChecked)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"reset -users\r", Answer("cleared")}})), 1);
    // The user reset returns the answer's byte count without looking at its content. The log's 11
    // is Answer("cleared").size().
    EXPECT_EQ(op_->SendResetCommand("reset -users\r"), static_cast<int>(Answer("cleared").size()));
    EXPECT_EQ(scripted_.Written(), std::vector<std::string>{"reset -users\r"});
    EXPECT_TRUE(Logged("\"reset -users\" returned 11 ("));
}

TEST_F(InstrumentTest, ResetOfTheEquationsWaitsForOk)
{
    InstrumentInfo info{};
    ASSERT_EQ(ConnectScripted("HY4 2.10", &info, AnswerTable({{"reset -eqn\r", Answer("OK")}})), 1);
    // The equation reset succeeds only on "OK", which here comes on the first write.
    EXPECT_EQ(op_->SendResetCommand("reset -eqn\r"), 1);
    EXPECT_EQ(scripted_.writes.size(), 1u);

    // Answered without "OK": three tries, a second apart, and not a success.
    scripted_.answer = AnswerTable({{"reset -eqn\r", Answer("busy")}});
    scripted_.writes.clear();
    EXPECT_EQ(op_->SendResetCommand("reset -eqn\r"), kOPBadAnswer);
    ASSERT_EQ(scripted_.writes.size(), 3u);
    // Tries are at least a second apart, and a second's wait follows the last one.
    EXPECT_GE(scripted_.writes[1].at - scripted_.writes[0].at, 1000u);
    EXPECT_GE(MsTick() - scripted_.writes[2].at, 1000u);
    // Each of the three tries logs the -30 error separately.
    EXPECT_EQ(CountOf(LogText(), "\"reset -eqn\" failed with error -30 ("), 3u);
}
