// The watch's judgement, without ports or processes: what each look at a
// port leads to, instruments told apart by their serial number, and each
// updated at most once unless its update failed and it came again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/BenchWatch.h"

namespace {

using Action = BenchWatch::Action;
using What = PortAnswer::What;

WatchSighting Reader(const std::string& sn, std::uint32_t version)
{
    WatchSighting s;
    s.what = What::Instrument;
    s.kind = TALLIX;
    s.version = version;
    s.versionText = "TX " + std::to_string(version / 100) + "." + std::to_string(version % 100);
    s.serialNumber = sn;
    return s;
}

// What a quick look ("get -ver" alone) sees of the same instrument.
WatchSighting Quick(WatchSighting s)
{
    s.serialNumber.clear();
    s.version = 0;
    return s;
}

WatchSighting Other(What what, InstrumentKind kind = UNKNOWN, const std::string& text = "")
{
    WatchSighting s;
    s.what = what;
    s.kind = kind;
    s.versionText = text;
    return s;
}

class BenchWatchTest : public ::testing::Test {
protected:
    BenchWatchTest() { watch_.PortAppeared("r1"); }
    BenchWatch watch_{TALLIX, 173};
};

TEST_F(BenchWatchTest, AnOlderReaderIsUpdatedOnceAndThenLeftAloneWhileItStays)
{
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::Update);
    EXPECT_TRUE(watch_.Updating("r1"));
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::None);
    watch_.UpdateEnded("r1", "TX-1", true);
    EXPECT_FALSE(watch_.Updating("r1"));
    // Its new answer is looked at closely once, then the idle looks are quiet.
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-1", 173)), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 173), true), Action::None);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-1", 173)), false), Action::None);
    // Taken out and put back on the same cable: known, still left alone,
    // and told so once.
    EXPECT_EQ(watch_.Seen("r1", Other(What::Silence), false), Action::None);
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-1", 173)), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 173), true), Action::SeenAgainUpdated);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 173), true), Action::None);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-1", 173)), false), Action::None);
    // Its port gone and come again: told once more.
    watch_.PortGone("r1");
    watch_.PortAppeared("r1");
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-1", 173)), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 173), true), Action::SeenAgainUpdated);
}

TEST_F(BenchWatchTest, ACurrentReaderConnectedAgainIsToldOnce)
{
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-5", 173), true), Action::ReportCurrent);
    EXPECT_EQ(watch_.Seen("r1", Other(What::Silence), false), Action::None);
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-5", 173)), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-5", 173), true), Action::SeenAgainCurrent);
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-5", 173)), false), Action::None);
}

TEST_F(BenchWatchTest, InstrumentsAreToldApartByTheirSerialNumberNotTheirPort)
{
    ASSERT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::Update);
    watch_.UpdateEnded("r1", "TX-1", true);
    // The next instrument on the same adapter cable is another one...
    EXPECT_EQ(watch_.Seen("r1", Other(What::Silence), false), Action::None);
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-2", 170)), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-2", 170), true), Action::Update);
    watch_.UpdateEnded("r1", "TX-2", true);
    // ... and the first, plugged into another port, is known there.
    watch_.PortAppeared("r2");
    EXPECT_EQ(watch_.Seen("r2", Reader("TX-1", 173), true), Action::SeenAgainUpdated);
}

TEST_F(BenchWatchTest, ACurrentReaderIsReportedOnceAndAnotherKindEachTimeItComes)
{
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-5", 173), true), Action::ReportCurrent);
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-5", 173)), false), Action::None);
    // Newer than the firmware counts as current: the watch loads no older firmware.
    watch_.PortAppeared("r2");
    EXPECT_EQ(watch_.Seen("r2", Reader("TX-6", 174), true), Action::ReportCurrent);

    const WatchSighting logger = Other(What::Instrument, KELOX, "KELOX 1.73");
    watch_.PortAppeared("lg");
    EXPECT_EQ(watch_.Seen("lg", logger, true), Action::ReportOther);
    EXPECT_EQ(watch_.Seen("lg", logger, false), Action::None);
    EXPECT_EQ(watch_.Seen("lg", Other(What::Silence), false), Action::None);
    EXPECT_EQ(watch_.Seen("lg", logger, true), Action::ReportOther);
    EXPECT_EQ(watch_.Seen("lg", Other(What::Busy), true), Action::ReportOther);
}

TEST_F(BenchWatchTest, AFailedReaderIsUpdatedAgainOnlyOnceItIsConnectedAgain)
{
    ASSERT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::Update);
    watch_.UpdateEnded("r1", "TX-1", false);
    // Still on the cable: left alone, whether it answers or sits in its loader.
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::None);
    EXPECT_EQ(watch_.Seen("r1", Other(What::Loader), true), Action::None);
    // Unplugged from the cable and plugged again: updated again.
    EXPECT_EQ(watch_.Seen("r1", Other(What::Silence), false), Action::None);
    EXPECT_EQ(watch_.Seen("r1", Quick(Reader("TX-1", 170)), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::Update);
}

TEST_F(BenchWatchTest, AReaderInItsLoaderIsUpdatedWhenItsPortComesAgain)
{
    ASSERT_EQ(watch_.Seen("r1", Reader("TX-1", 170), true), Action::Update);
    watch_.UpdateEnded("r1", "TX-1", false);
    EXPECT_EQ(watch_.Seen("r1", Other(What::Silence), false), Action::None);
    // Silence is not enough for a loader: it tells no serial number.
    EXPECT_EQ(watch_.Seen("r1", Other(What::Loader), true), Action::None);
    watch_.PortGone("r1");
    watch_.PortAppeared("r1");
    EXPECT_EQ(watch_.Seen("r1", Other(What::Loader), false), Action::LookCloser);
    EXPECT_EQ(watch_.Seen("r1", Other(What::Loader), true), Action::Update);
    // Its update learns the serial number: the instrument is then known.
    watch_.UpdateEnded("r1", "TX-1", true);
    watch_.PortAppeared("r2");
    EXPECT_EQ(watch_.Seen("r2", Reader("TX-1", 173), true), Action::SeenAgainUpdated);
}

}  // namespace
