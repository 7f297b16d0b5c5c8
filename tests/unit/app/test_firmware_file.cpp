// Opening a firmware file in firmware-file mode and dumping the image held:
// what the window's state follows, what the operator is told, and that a
// refused file leaves everything as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/FirmwareFile.h"
#include "app/Progress.h"
#include "app/UpdaterState.h"
#include "loader/OrvaBSLHost.h"
#include "support/FileText.h"
#include "unit/app/RecordingOperator.h"

namespace fs = std::filesystem;

namespace {

// The caption is passed to every open and reappears word for word in the error texts checked
// below, as in "The Tallix Firmware Updater could not opening ...".
const std::string kCaption = "Tallix Firmware Updater";

class FirmwareFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/orva-fwfile-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        state_.instrumentName = "Tallix";
        // The data folder itself is never created; these tests only compare the settings path that
        // is derived from it.
        state_.appDataFolder = (dir_ / "data").string();
        // Every test writes this one image text under a different file name, so any change in
        // kind, version or title can come only from the name.
        fixture_ = ReadFile(std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt");
        ASSERT_FALSE(fixture_.empty());
    }
    // Removes the whole temporary directory, including the dump files written by the last test.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text)
    {
        // The file name chosen here is what decides the kind, version and title that the tests
        // expect.
        const std::string path = (dir_ / name).string();
        WriteFile(path, text);
        return path;
    }

    fs::path dir_;
    std::string fixture_;
    UpdaterState state_;
    RecordingOperator op_;
    OrvaBSLHost host_{nullptr};
};

}  // namespace

TEST_F(FirmwareFileTest, ReaderFileRelabelsForTheReaderWithItsVersion)
{
    // The name "TX-1-74" gives the title "TX-1.74" and the version 174, as in the name table.
    const std::string path = Write("TX-1-74.txt", fixture_);
    ASSERT_EQ(OpenFirmwareFile(host_, state_, path, kCaption, op_), 1);
    EXPECT_STREQ(host_.Title(), "TX-1.74");
    EXPECT_EQ(state_.instrumentName, "Tallix");
    EXPECT_EQ(FirmwareKind(host_), TALLIX);
    EXPECT_EQ(state_.updaterFirmwareVersion, 174u);
    EXPECT_EQ(state_.settingsFilePath, state_.appDataFolder + "/Tallix.settings.txt");
    EXPECT_EQ(state_.progress.step, 1);
    EXPECT_FLOAT_EQ(state_.progress.share, 35328.0f / static_cast<float>(host_.ImageLength()));
    // A successful open shows no message box and signals success with a single asterisk beep.
    EXPECT_TRUE(op_.boxes.empty());
    EXPECT_EQ(op_.beeps, std::vector<MessageBeep>{MessageBeep::Asterisk});
}

TEST_F(FirmwareFileTest, AnotherKindsFileRelabelsForThatKind)
{
    // The same content under a "CR" name makes the instrument name, the host's kind and the
    // settings file name all follow Caloret.
    const std::string path = Write("CR-2-05.txt", fixture_);
    ASSERT_EQ(OpenFirmwareFile(host_, state_, path, kCaption, op_), 1);
    EXPECT_EQ(state_.instrumentName, "Caloret");
    EXPECT_EQ(FirmwareKind(host_), CALORET);
    EXPECT_EQ(host_.Kind(), CALORET);
    EXPECT_EQ(state_.updaterFirmwareVersion, 205u);
    EXPECT_EQ(state_.settingsFilePath, state_.appDataFolder + "/Caloret.settings.txt");
}

TEST_F(FirmwareFileTest, AFileNamingNoKindIsTakenAsAReaderImage)
{
    // A name with no kind prefix defaults to TALLIX, and a name with no digits gives version 0.
    const std::string path = Write("firmware.txt", fixture_);
    ASSERT_EQ(OpenFirmwareFile(host_, state_, path, kCaption, op_), 1);
    EXPECT_EQ(host_.Kind(), TALLIX);
    EXPECT_EQ(FirmwareKind(host_), TALLIX);
    EXPECT_EQ(state_.instrumentName, "Tallix");
    // No version in the name: the version check is then skipped.
    EXPECT_EQ(state_.updaterFirmwareVersion, 0u);
}

TEST_F(FirmwareFileTest, LoadNamesTheImageByTheFilesName)
{
    // LoadFirmwareFile takes no state or operator, so it can only change the host's image, title,
    // kind and version.
    ASSERT_EQ(LoadFirmwareFile(host_, Write("FOO-2-00.txt", fixture_)), 1);
    EXPECT_STREQ(host_.Title(), "FOO-2.00");
    // The host keeps UNKNOWN as the kind, while FirmwareKind maps UNKNOWN to TALLIX.
    EXPECT_EQ(host_.Kind(), UNKNOWN);
    EXPECT_EQ(host_.Version(), 200);
    // An image whose name names no kind is for the build's own instrument.
    EXPECT_EQ(FirmwareKind(host_), TALLIX);

    ASSERT_EQ(LoadFirmwareFile(host_, Write("Vapra 2.01.txt", fixture_)), 1);
    EXPECT_STREQ(host_.Title(), "Vapra 2.01");
    EXPECT_EQ(FirmwareKind(host_), VAPRA);
    EXPECT_EQ(host_.Version(), 201);

    // A refused file changes neither image nor name.
    EXPECT_EQ(LoadFirmwareFile(host_, Write("TX-1-80.txt", "@2600\n00 01\n")), -100);
    // The title left by the earlier good load survives the refused file.
    EXPECT_STREQ(host_.Title(), "Vapra 2.01");
    EXPECT_EQ(FirmwareKind(host_), VAPRA);
}

TEST_F(FirmwareFileTest, ARefusedFileChangesNothing)
{
    // A Caloret file is loaded first, so each "unchanged" check compares against a state that
    // differs from the defaults.
    ASSERT_EQ(OpenFirmwareFile(host_, state_, Write("CR-2-05.txt", fixture_), kCaption, op_), 1);
    const std::string imageBefore = host_.ImageText();
    const UpdaterState before = state_;

    struct Case {
        std::string path;
        int result;
        std::string text;
    };
    // The first case has a readable file with content that is not accepted (-100); the second
    // names a path that is never written (-2).
    const Case cases[] = {
        {Write("TX-1-80.txt", "@2600\n00 01\n"), -100,
         "The file \"TX-1-80.txt\" is not a valid firmware file.\nPlease choose a new firmware file to open."},
        {(dir_ / "TX-1-81.txt").string(), -2,
         "The Tallix Firmware Updater could not opening \"TX-1-81.txt\".\nPlease try again.\nError -2"},
    };
    for (const Case& c : cases) {
        // The boxes are cleared for each case, so the size check counts only the box from that
        // case.
        op_.boxes.clear();
        EXPECT_EQ(OpenFirmwareFile(host_, state_, c.path, kCaption, op_), c.result);
        ASSERT_EQ(op_.boxes.size(), 1u);
        EXPECT_EQ(op_.boxes[0].title, "File Error");
        EXPECT_EQ(op_.boxes[0].message, c.text);
        // File errors use box kind 1; the dump failure below uses kind 0.
        EXPECT_EQ(op_.boxes[0].kind, 1);
        EXPECT_EQ(host_.ImageText(), imageBefore);
        EXPECT_EQ(host_.Kind(), CALORET);
        EXPECT_EQ(state_.instrumentName, before.instrumentName);
        EXPECT_EQ(state_.updaterFirmwareVersion, before.updaterFirmwareVersion);
        EXPECT_EQ(state_.settingsFilePath, before.settingsFilePath);
        EXPECT_EQ(FirmwareKind(host_), CALORET);
    }
    // The error text can also be built directly from a code, with no file involved.
    EXPECT_EQ(FirmwareFileErrorText(-60, kCaption, "a.txt"),
              "The Tallix Firmware Updater ran out of memory opening \"a.txt\".\n"
              "Please restart this application and try again.");
}

TEST_F(FirmwareFileTest, DumpWritesTheImageOrTellsTheError)
{
    const std::string out = (dir_ / "dump.txt").string();
    EXPECT_EQ(DumpFirmwareImage(host_, out, op_), 1);
    // rfind with start position 0 is a starts-with check on the dumped text.
    EXPECT_EQ(ReadFile(out).rfind("@02600\n", 0), 0u);
    EXPECT_TRUE(op_.boxes.empty());

    // The parent folder is never created, so the write fails with the same -2 that the missing
    // file gave on open.
    const std::string unwritable = (dir_ / "no-such-folder" / "dump.txt").string();
    EXPECT_EQ(DumpFirmwareImage(host_, unwritable, op_), -2);
    ASSERT_EQ(op_.boxes.size(), 1u);
    EXPECT_EQ(op_.boxes[0].title, "Error");
    EXPECT_EQ(op_.boxes[0].message, "Error saving firmware image: -2");
    EXPECT_EQ(op_.boxes[0].kind, 0);
}
