// The journal beside a settings file: what it records, that it is read only
// when whole and regular, and that it is written whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SettingsJournal.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

class JournalTest : public ::testing::Test {
protected:
    TempFolder folder_{"orva-journal-"};
    std::string settings_ = folder_ / "Tallix.settings.txt";
};

}  // namespace

TEST_F(JournalTest, RecordsWhoseSettingsTheFileHoldsAndWhatDifferedLastTime)
{
    SettingsJournal read;
    EXPECT_FALSE(ReadSettingsJournal(settings_, &read));
    ASSERT_EQ(WriteSettingsJournal(settings_, {"TX", "TX-555", "", "", ""}), 1);
    EXPECT_EQ(SettingsJournalPath(settings_), settings_ + ".state");
    ASSERT_TRUE(ReadSettingsJournal(settings_, &read));
    EXPECT_EQ(read.type, "TX");
    EXPECT_EQ(read.serialNumber, "TX-555");
    EXPECT_EQ(read.differed, "");

    ASSERT_EQ(WriteSettingsJournal(settings_, {"TX", "", "contr, cal03", "", ""}), 1);
    ASSERT_TRUE(ReadSettingsJournal(settings_, &read));
    EXPECT_EQ(read.serialNumber, "");
    EXPECT_EQ(read.differed, "contr, cal03");
    // Written through a temporary file that does not stay behind.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);

    RemoveSettingsJournal(settings_);
    EXPECT_FALSE(ReadSettingsJournal(settings_, &read));
}

// A serial number with a quote or a line break cannot forge another line.
TEST_F(JournalTest, AValueCannotEndItsLineEarly)
{
    ASSERT_EQ(WriteSettingsJournal(settings_, {"TX", "A\"\r\nsn=\"B", "", "", ""}), 1);
    SettingsJournal read;
    ASSERT_TRUE(ReadSettingsJournal(settings_, &read));
    EXPECT_EQ(read.serialNumber, "Asn=B");
}

// Only a whole journal of ours counts: one without the erase mark, a FIFO
// (never opened for reading, so nothing hangs), a directory or a huge file
// is no journal.
TEST_F(JournalTest, OnlyAWholeRegularJournalCounts)
{
    const std::string journal = settings_ + ".state";
    std::ofstream(journal) << "type=\"TX\"\r\nsn=\"TX-555\"\r\n";
    EXPECT_FALSE(ReadSettingsJournal(settings_, nullptr));
    std::filesystem::remove(journal);

    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    EXPECT_FALSE(ReadSettingsJournal(settings_, nullptr));
    std::filesystem::remove(journal);

    std::filesystem::create_directory(journal);
    EXPECT_FALSE(ReadSettingsJournal(settings_, nullptr));
    std::filesystem::remove(journal);

    std::ofstream(journal) << "erase=\"began\"\r\n" << std::string(100000, 'x');
    EXPECT_FALSE(ReadSettingsJournal(settings_, nullptr));
}

// An unwritable folder: the failure is reported, nothing is half written.
TEST_F(JournalTest, AJournalThatCannotBeWrittenIsReported)
{
    const std::string missing = folder_ / "no-such-folder/Tallix.settings.txt";
    EXPECT_LT(WriteSettingsJournal(missing, {"TX", "TX-555", "", "", ""}), 0);
    EXPECT_FALSE(ReadSettingsJournal(missing, nullptr));
}
