// The journal beside a settings file: what it records, that it is read only
// when whole and regular, and that it is written whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SettingsJournal.h"
#include "app/SettingsLock.h"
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

// The port, the adapter and whether the erase began come back as written;
// a journal of an earlier version (no port, "began") still reads.
TEST_F(JournalTest, RecordsThePortTheAdapterAndWhetherTheEraseBegan)
{
    SettingsJournal written{"TX", "TX-555", "", "/dev/ttyUSB0", "A10K9X", false};
    ASSERT_EQ(WriteSettingsJournal(settings_, written), 1);
    SettingsJournal read;
    ASSERT_TRUE(ReadSettingsJournal(settings_, &read));
    EXPECT_EQ(read.port, "/dev/ttyUSB0");
    EXPECT_EQ(read.adapterSerial, "A10K9X");
    EXPECT_FALSE(read.eraseBegan);

    std::ofstream(settings_ + ".state", std::ios::binary) << "erase=\"began\"\r\ntype=\"TX\"\r\nsn=\"TX-1\"\r\n";
    ASSERT_TRUE(ReadSettingsJournal(settings_, &read));
    EXPECT_TRUE(read.eraseBegan);
    EXPECT_EQ(read.port, "");
}

// Every settings file of the folder with a journal, per-port ones too;
// temporary files, files without a journal and the archive are not among
// them.
TEST_F(JournalTest, TheJournalledFilesOfAFolderAreFoundByName)
{
    const std::string perPort = folder_ / "Tallix.ttyUSB1.settings.txt";
    const std::string plain = folder_ / "Tallix.ttyUSB2.settings.txt";
    for (const std::string& file : {settings_, perPort, plain, settings_ + ".new"})
        std::ofstream(file, std::ios::binary) << "type=\"TX\"\r\n";
    for (const std::string& file : {settings_, perPort, settings_ + ".new"})
        ASSERT_EQ(WriteSettingsJournal(file, {"TX", "TX-1", "", "", "", true}), 1);
    std::filesystem::create_directories(folder_ / "archive");
    EXPECT_EQ(JournalledSettingsFiles(folder_.Path().string()), (std::vector<std::string>{settings_, perPort}));
}

// One holder at a time, named to the next; the kernel's lock goes with the
// holder, and the file stays.
TEST_F(JournalTest, ASettingsFileIsHeldByOneRunAndTheNextIsToldByWhom)
{
    SettingsFileLock first;
    ASSERT_EQ(first.Acquire(settings_, "/dev/ttyUSB0"), 1);
    SettingsFileLock second;
    EXPECT_EQ(second.Acquire(settings_, "/dev/ttyUSB1"), SettingsFileLock::kHeldElsewhere);
    EXPECT_EQ(second.Holder(), "process " + std::to_string(::getpid()) + " on /dev/ttyUSB0");
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(settings_, "/dev/ttyUSB1"), 1);
    EXPECT_TRUE(std::filesystem::exists(SettingsLockPath(settings_)));

    // Never through a link planted at the lock's path.
    const std::string other = folder_ / "Other.settings.txt";
    std::filesystem::create_symlink(folder_ / "victim", SettingsLockPath(other));
    SettingsFileLock linked;
    EXPECT_LT(linked.Acquire(other, "/dev/ttyUSB2"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "victim"));
}
