// The settings file on disk: replaced whole or not at all, and the archive
// of copies beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include "instrument/SettingsStorage.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

// Sorted so the comparison with an expected list does not depend on directory order; a one-name
// list shows that no temporary or partial file was left beside the settings file.
std::vector<std::string> FolderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files may grow to at most this many bytes while it lives, as on a disk
// that is nearly full; a write beyond fails with EFBIG instead of a signal.
class ScopedFileSizeLimit {
public:
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // again without privilege; the old limit and SIGXFSZ disposition are saved first so both can
    // be put back.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so the default SIGXFSZ action never returns while
    // the small limit is still in force.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace

// Success is 1, and the carriage returns come back byte for byte in place of the old text.
TEST(SettingsStorage, ReplacesTheFileWhole)
{
    TempFolder folder("orva-settings-");
    const std::string path = folder / "Tallix.settings.txt";
    WriteFile(path, "old settings");
    ASSERT_EQ(WriteFileReplacing(path, "new settings\r\n"), 1);
    EXPECT_EQ(ReadFile(path), "new settings\r\n");
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"Tallix.settings.txt"});
}

// The good file is 22 bytes, already past the 16-byte limit, but the limit only bites on the new
// 4096-byte write; the failure comes back as the negated errno with the failing step named, and
// file and folder stay as they were.
TEST(SettingsStorage, FailedWriteLeavesTheGoodFileInPlace)
{
    TempFolder folder("orva-settings-");
    const std::string path = folder / "Tallix.settings.txt";
    const std::string good = "type=\"TX\"\r\nsn=\"TX-1\"\r\n";
    WriteFile(path, good);
    const char* step = nullptr;
    int r = 0;
    {
        ScopedFileSizeLimit nearlyFull(16);
        r = WriteFileReplacing(path, std::string(4096, 'x'), &step);
    }
    EXPECT_EQ(r, -EFBIG);
    EXPECT_STREQ(step, "write");
    EXPECT_EQ(ReadFile(path), good);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"Tallix.settings.txt"});
}

// The missing parent folder makes creating the file fail, reported as step create and the negated
// errno rather than a bare -1.
TEST(SettingsStorage, FolderThatDoesNotExistIsReported)
{
    TempFolder folder("orva-settings-");
    const char* step = nullptr;
    EXPECT_EQ(WriteFileReplacing(folder / "missing/Tallix.settings.txt", "x", &step), -ENOENT);
    EXPECT_STREQ(step, "create");
}

TEST(SettingsStorage, ArchiveNameOfTypeSerialNumberAndUtcTime)
{
    // 2026-03-09 13:05:07 UTC
    const std::time_t when = 1773061507;
    EXPECT_EQ(ArchiveTimePart(when), "20260309T130507Z");
    EXPECT_EQ(SettingsArchiveName("TX", "TX-12.a_b", when), "TX-TX-12.a_b-20260309T130507Z.settings.txt");
    // Each byte outside letters, digits, dot, underscore and dash becomes one underscore: slash,
    // space, colon and quote give one each, and the two-byte UTF-8 letter after d gives two, hence
    // a_b_c__d__.
    EXPECT_EQ(SettingsArchiveName("HY4", "a/b c:\"d\xc3\xa9", when), "HY4-a_b_c__d__-20260309T130507Z.settings.txt");
    EXPECT_EQ(SettingsArchiveName("KELOX", "", when), "KELOX-nosn-20260309T130507Z.settings.txt");
    // The archive folder is named archive and sits beside the settings file.
    EXPECT_EQ(SettingsArchiveFolder("/data/OrvaBSL/Tallix.settings.txt"), "/data/OrvaBSL/archive");
}

// Three copies with the same type, serial number and second must not overwrite one another: the
// second one gets -2 before the suffix.
TEST(SettingsStorage, ArchiveKeepsEveryCopyAndListsNewestFirst)
{
    TempFolder folder("orva-settings-");
    const std::string settings = folder / "Tallix.settings.txt";
    std::string first, second, third, older;
    ASSERT_EQ(ArchiveSettings(settings, "TX", "TX-1", 1773061507, "type=\"TX\"\r\nsn=\"TX-1\"\r\n", &first), 1);
    ASSERT_EQ(ArchiveSettings(settings, "TX", "TX-1", 1773061507, "type=\"TX\"\r\nsn=\"TX-1\"\r\nname=\"b\"\r\n",
                              &second),
              1);
    ASSERT_EQ(ArchiveSettings(settings, "TX", "TX-1", 1773061507, "third", &third), 1);
    ASSERT_EQ(ArchiveSettings(settings, "QUORIN-TE", "", 1773000000, "type=\"Digital Sensor\"\r\nsn=\"\"\r\n", &older),
              1);
    EXPECT_EQ(first, folder / "archive/TX-TX-1-20260309T130507Z.settings.txt");
    EXPECT_EQ(second, folder / "archive/TX-TX-1-20260309T130507Z-2.settings.txt");
    EXPECT_EQ(ReadFile(first), "type=\"TX\"\r\nsn=\"TX-1\"\r\n");

    // Newest first: among copies with the same time stamp the later one comes first, and the copy
    // from an earlier second comes last.
    const std::vector<ArchivedSettings> list = ListSettingsArchive(SettingsArchiveFolder(settings));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].path, third);
    EXPECT_EQ(list[1].path, second);
    EXPECT_EQ(list[1].type, "TX");
    EXPECT_EQ(list[1].serialNumber, "TX-1");
    EXPECT_EQ(list[1].time, "20260309T130507Z");
    EXPECT_EQ(list[2].path, first);
    // The type is read from the file's type line, not its name, which says QUORIN-TE; the time can
    // only come from the name.
    EXPECT_EQ(list[3].fileName, "QUORIN-TE-nosn-20260308T200000Z.settings.txt");
    EXPECT_EQ(list[3].type, "Digital Sensor");
    EXPECT_EQ(list[3].time, "20260308T200000Z");
    // A folder that does not exist lists as empty rather than failing.
    EXPECT_TRUE(ListSettingsArchive(folder / "nowhere").empty());
}
