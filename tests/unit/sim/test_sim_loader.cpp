// The simulated bootstrap loader and the flash it programs, driven byte by
// byte as the host would, under a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <string>
#include <vector>

#include "SimFlash.h"
#include "SimInstrument.h"
#include "OrvasimArgs.h"
#include "SimLoader.h"
#include "SimOptions.h"
#include "loader/BSLFrame.h"
#include "SimSelfCheck.h"
#include "serial/Timing.h"

namespace {

// Tests of the simulated bootstrap loader and its flash, driven through a SimInstrument on a
// virtual clock. Frame and Words build the host's frames, and the fixture's Connect takes the
// instrument from its firmware into a connected loader, which every loader test needs first. The
// tests then read the results back three ways: from the answers, from the flash contents and from
// the loader model's own state. Further tests cover the boot and fault settings, the command-line
// options, the flash dump to a file and the firmware's CRC self-check on its own.
std::string Frame(char letter, const std::string& payload)
{
    char frame[kBSLMaxFrame];
    const int n = BSLBuildFrame(letter, payload.data(), payload.size(), frame, sizeof frame);
    // A frame that doesn't fit or can't be built comes back as an empty string, so feeding it
    // sends nothing.
    return n < 0 ? std::string() : std::string(frame, static_cast<std::size_t>(n));
}

// Words of memory as a frame carries them: four digits, high byte first.
std::string Words(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char word[8];
    // Bytes are taken in pairs, so an odd last byte is dropped; {0x80, 0x29} gives "2980", the
    // same text the flash test writes by hand.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::snprintf(word, sizeof word, "%02X%02X", bytes[i + 1], bytes[i]);
        text += word;
    }
    return text;
}

class SimLoaderTest : public ::testing::Test {
protected:
    // Ask hands back all output pending once the bytes are fed, so each call sees only the answer
    // to its own bytes.
    std::string Ask(const std::string& bytes)
    {
        sim_.Feed(bytes);
        return sim_.TakeAll();
    }
    // Starts the loader from the firmware and connects to it.
    void Connect()
    {
        // The firmware is reached at 9600 baud, and the loader is then spoken to at 57600; the
        // loader test reads that rate back from the journal.
        sim_.HostOpened();
        sim_.HostBaudChanged(9600);
        ASSERT_EQ(Ask("boot KRAB\r"), "\rOK\r\n>");
        ASSERT_EQ(sim_.Program(), SimProgram::Loader);
        sim_.HostBaudChanged(57600);
        ASSERT_EQ(Ask("\r"), "$");
        ASSERT_EQ(Ask("P"), "#");
    }
    SimFlash& Flash() { return sim_.Model<SimFlash>(); }
    SimLoaderModel& Loader() { return sim_.Model<SimLoaderModel>(); }

    // The clock is declared before the instrument and installed through ScopedClock, so the
    // instrument is built while the virtual clock is in use, and it is torn down after the
    // instrument.
    VirtualClock clock_{5000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
};

}  // namespace

TEST_F(SimLoaderTest, TheConnectedLoaderChecksEveryFrame)
{
    Connect();
    EXPECT_EQ(Ask("g.0095\r"), "+12+\r");
    // Answers to good frames begin with "+", refused ones with "-".
    EXPECT_EQ(Ask("g.0096\r"), "-\r");  // checksum off by one
    EXPECT_EQ(Ask("X2100.0149\r"), "+\r");
    EXPECT_EQ(Ask("X2100.0148\r"), "-\r");
    EXPECT_EQ(Ask("\r"), "?");               // a connected loader has no prompt
    EXPECT_EQ(Ask("get -ver\r"), "+12+\r");  // the firmware's question finds the loader
    EXPECT_EQ(Ask(Frame('Q', "")), "?\r");   // a frame, but no command of the loader
    EXPECT_EQ(Ask(Frame('@', "123")), "-\r");
    EXPECT_EQ(Ask(Frame('W', "12345")), "-\r");
    EXPECT_EQ(Ask(Frame('W', "12G4")), "-\r");
    // The journal's first entry is the first frame after Connect, with its checksum text kept and
    // the baud it came at.
    ASSERT_FALSE(Loader().journal.empty());
    EXPECT_EQ(Loader().journal.front().line, "g.0095");
    EXPECT_EQ(Loader().journal.front().baud, 57600);
}

TEST_F(SimLoaderTest, FlashIsErasedBySegmentAndWritingOnlyClearsBits)
{
    Connect();
    // The "@" frame sets the write address; each "W" frame writes words there, low byte first, so
    // "2980" puts 0x80 at 0x2600 and 0x29 at 0x2601.
    ASSERT_EQ(Ask(Frame('@', "02600")), "+\r");
    ASSERT_EQ(Ask(Frame('W',
                        "2980"
                        "2600")),
              "+\r");
    EXPECT_EQ(Flash().At(0x2600), 0x80);
    EXPECT_EQ(Flash().At(0x2601), 0x29);
    EXPECT_EQ(Flash().At(0x2602), 0x00);
    EXPECT_EQ(Flash().At(0x2603), 0x26);
    EXPECT_EQ(Loader().writeAddress, 0x2604u);
    // The loader moves on by itself; written again without an erase, the
    // old bits stay cleared.
    ASSERT_EQ(Ask(Frame('@', "02600")), "+\r");
    ASSERT_EQ(Ask(Frame('W', "0F07")), "+\r");
    // 0x80 & 0x07 is 0x00 and 0x29 & 0x0F is 0x09: a write can only clear bits, never set them.
    EXPECT_EQ(Flash().At(0x2600), 0x80 & 0x07);
    EXPECT_EQ(Flash().At(0x2601), 0x29 & 0x0F);
    // An erase sets the whole 512-byte segment that holds the address, and
    // nothing beyond it.
    ASSERT_EQ(Ask(Frame('W', "0000")), "+\r");  // at 0x2602
    // 0x2800 is set directly in the flash, apart from the loader, so that the erase can be seen to
    // leave the next segment alone.
    Flash().Write(0x2800, std::vector<std::uint8_t>{0x11}.data(), 1);
    // 0x27FE lies in the segment 0x2600 to 0x27FF, so this erase also undoes the two "W" writes
    // above, including the one at 0x2602.
    ASSERT_EQ(Ask(Frame('X', "027FE")), "+\r");
    for (std::uint32_t a = 0x2600; a < 0x2800; ++a)
        ASSERT_EQ(Flash().At(a), 0xFF) << std::hex << a;
    EXPECT_EQ(Flash().At(0x2800), 0x11);
}

TEST_F(SimLoaderTest, InfoMemoryHas64ByteSegments)
{
    struct Case {
        std::uint32_t address;
        std::uint32_t start;
        std::uint32_t size;
    };
    // The cases show 64-byte segments from 0x1000 up to 0x10FF, and 512-byte ones above it; 0x1100
    // falls in the 512-byte segment that starts at 0x1000.
    for (const Case& c : {Case{0x1000, 0x1000, 64}, Case{0x107F, 0x1040, 64}, Case{0x10C0, 0x10C0, 64},
                          Case{0x1100, 0x1000, 512}, Case{0x2100, 0x2000, 512}, Case{0x1FE00, 0x1FE00, 512}}) {
        const SimFlash::Segment segment = SimFlash::SegmentOf(c.address);
        EXPECT_EQ(segment.start, c.start) << std::hex << c.address;
        EXPECT_EQ(segment.size, c.size) << std::hex << c.address;
    }
    Connect();
    std::vector<std::uint8_t> zeros(0x100, 0);
    // The info area is cleared to zero first, so that only the erased 64 bytes come back as 0xFF.
    Flash().Write(0x1000, zeros.data(), zeros.size());
    ASSERT_EQ(Ask(Frame('X', "01040")), "+\r");
    EXPECT_EQ(Flash().At(0x103F), 0x00);
    EXPECT_EQ(Flash().At(0x1040), 0xFF);
    EXPECT_EQ(Flash().At(0x107F), 0xFF);
    EXPECT_EQ(Flash().At(0x1080), 0x00);
}

TEST_F(SimLoaderTest, TheLoaderKeepsItsOwnCodeAndLooksAfterTheVectorSegment)
{
    Connect();
    // Erasing the segments at 0xFA00 and 0xFE00 is refused, and so is a write just below 0xFE00.
    EXPECT_EQ(Ask(Frame('X', "0FA00")), "-\r");
    EXPECT_EQ(Ask(Frame('X', "0FE00")), "-\r");
    ASSERT_EQ(Ask(Frame('@', "0FDFE")), "+\r");
    EXPECT_EQ(Ask(Frame('W', "1234")), "-\r");
    // Old data in the vector segment: the first write into it after an
    // erase command erases it; the next write does not.
    Flash().Write(0xFE00, std::vector<std::uint8_t>{0x00, 0x00}.data(), 2);
    // The erase of 0x2100 is the erase command that arms the vector segment; the zeros at 0xFE00
    // show whether the next write wipes that segment.
    ASSERT_EQ(Ask(Frame('X', "02100")), "+\r");
    ASSERT_EQ(Ask(Frame('@', "0FFC0")), "+\r");
    ASSERT_EQ(Ask(Frame('W', "1234")), "+\r");
    EXPECT_EQ(Flash().At(0xFE00), 0xFF);
    EXPECT_EQ(Flash().At(0xFFC0), 0x34);
    // This second write into the segment does not erase, so 0x34 at 0xFFC0 survives.
    ASSERT_EQ(Ask(Frame('@', "0FE00")), "+\r");
    ASSERT_EQ(Ask(Frame('W', "5678")), "+\r");
    EXPECT_EQ(Flash().At(0xFE00), 0x78);
    EXPECT_EQ(Flash().At(0xFFC0), 0x34);
}

TEST_F(SimLoaderTest, VectorsRestartTheInstrumentIntoTheProgrammedFirmware)
{
    // A small firmware with a good self-check block: version 1.85.
    std::vector<std::uint8_t> memory(SimFlash::kSize, 0xFF);
    // The code bytes are a * 7 truncated to a byte, so they vary and a lost bit shows in the CRC.
    for (std::uint32_t a = 0x2600; a < 0x2700; ++a)
        memory[a] = static_cast<std::uint8_t>(a * 7);
    // The reset vector at 0xFFFE holds 0x2600, low byte first, which points into the block's only
    // range.
    memory[0xFFFE] = 0x00;
    memory[0xFFFF] = 0x26;
    SimCheckBlock block;
    block.version = 185;
    block.kind = 14;
    block.rangeCount = 1;
    block.ranges[0] = {0x2600, 0x100};
    // The block is written once before its CRC is worked out, since the CRC covers the block's own
    // fields too; it is then written again with the CRC in place.
    SimWriteCheckBlock(block, memory.data() + kSimCheckBlockAt);
    block.crc = SimCheckBlockCrc(memory.data(), memory.size(), block);
    SimWriteCheckBlock(block, memory.data() + kSimCheckBlockAt);
    ASSERT_EQ(SimCheckCode(memory.data(), memory.size()), SimCodeCheck::Good);

    Connect();
    ASSERT_EQ(Ask(Frame('@', "02600")), "+\r");
    // Words turns each slice of the image into the text of a frame, so the flash gets exactly
    // these bytes.
    ASSERT_EQ(Ask(Frame('W', Words({memory.begin() + 0x2600, memory.begin() + 0x2700}))), "+\r");
    ASSERT_EQ(Ask(Frame('@', "0FFC0")), "+\r");
    ASSERT_EQ(Ask(Frame('W', Words({memory.begin() + 0xFFC0, memory.begin() + 0xFFE0}))), "+\r");
    // The last 32 bytes, the vectors, go in a "V" frame, and that frame starts the restart.
    ASSERT_EQ(Ask(Frame('V', Words({memory.begin() + 0xFFE0, memory.begin() + 0x10000}))), "+\r");

    // Restarting: nothing answers, then the firmware does.
    EXPECT_EQ(Ask("get -ver\r"), "");
    // Only after restartMs on the clock and a Service call does the firmware take over.
    clock_.Advance(sim_.Config().loader.restartMs);
    sim_.Service();
    EXPECT_EQ(sim_.Program(), SimProgram::Firmware);
    EXPECT_EQ(Ask("get -ver\r"), "\rTX 1.85\r\n>");
    EXPECT_EQ(Ask("post\r"), "\rCode Good!\r\n>");
    EXPECT_EQ(Ask("post -init\r"), "\rCode Good!\r\n>");

    // Bits of the code lost: the firmware finds out.
    ASSERT_NE(Flash().At(0x2650), 0x00);
    Flash().Write(0x2650, std::vector<std::uint8_t>{0x00}.data(), 1);
    EXPECT_EQ(Ask("post\r"), "\rCode Corrupt!\r\n>");
}

TEST_F(SimLoaderTest, TheFirmwareItCameWithIsGoodUntilTheLoaderTouchesTheFlash)
{
    EXPECT_EQ(Ask("post\r"), "\rCode Good!\r\n>");
    Connect();
    ASSERT_EQ(Ask(Frame('X', "02100")), "+\r");
    // Switching to the firmware directly, without a restart, makes it check the flash the loader
    // just erased.
    sim_.SetProgram(SimProgram::Firmware);
    EXPECT_EQ(Ask("post\r"), "\rCode Corrupt!\r\n>");
}

TEST_F(SimLoaderTest, TheBootCommandAnswersAsConfigured)
{
    struct Case {
        SimLoaderConfig::Boot boot;
        const char* answer;
        SimProgram program;
    };
    for (const Case& c : {Case{SimLoaderConfig::Boot::Starts, "\rOK\r\n>", SimProgram::Loader},
                          Case{SimLoaderConfig::Boot::Missing, "\rOrvaBSL MISSING\r\n>", SimProgram::Firmware},
                          Case{SimLoaderConfig::Boot::Error, "\rERROR\r\n>", SimProgram::Firmware},
                          Case{SimLoaderConfig::Boot::Dead, "\rOK\r\n>", SimProgram::Loader}}) {
        // Each case builds its own instrument so the boot setting can apply from the start; unlike
        // Connect, it doesn't change the baud.
        SimConfig config;
        config.loader.boot = c.boot;
        SimInstrument sim(config);
        sim.HostOpened();
        sim.Feed("boot KRAB\r");
        EXPECT_EQ(sim.TakeAll(), c.answer);
        EXPECT_EQ(sim.Program(), c.program);
        sim.Feed("\rP");
        const bool alive = c.boot == SimLoaderConfig::Boot::Starts;
        // The firmware answers the empty line; a loader that never came up says nothing.
        EXPECT_EQ(sim.TakeAll(), alive ? "$#" : (c.program == SimProgram::Firmware ? "\r\r>" : ""))
            << static_cast<int>(c.boot);
        if (c.boot == SimLoaderConfig::Boot::Dead) {
            // The instrument comes back in its firmware once the port closes.
            sim.HostClosed();
            EXPECT_EQ(sim.Program(), SimProgram::Firmware);
        }
    }
    // Only the boot word starts the loader.
    EXPECT_EQ(Ask("boot KRAC\r"), "\rERROR\r\n>");
    EXPECT_EQ(sim_.Program(), SimProgram::Firmware);
}

TEST_F(SimLoaderTest, ARefusedFrameIsRefusedOnce)
{
    // The second "W" frame is refused a single time; later ones, the retry included, go through.
    sim_.Config().loader.refuseLetter = 'W';
    sim_.Config().loader.refuseNth = 2;
    Connect();
    ASSERT_EQ(Ask(Frame('@', "02600")), "+\r");
    EXPECT_EQ(Ask(Frame('W', "1111")), "+\r");
    EXPECT_EQ(Ask(Frame('W', "2222")), "-\r");
    // The refused frame didn't move the write address, so the retry lands at 0x2602 and 0x2602
    // ends up with the retry's low byte, 0x22.
    EXPECT_EQ(Loader().writeAddress, 0x2602u);  // nothing written
    EXPECT_EQ(Ask(Frame('W', "2222")), "+\r");
    EXPECT_EQ(Ask(Frame('W', "3333")), "+\r");
    EXPECT_EQ(Flash().At(0x2602), 0x22);
}

TEST_F(SimLoaderTest, APulledCableSilencesTheLineUntilThePortIsOpenedAgain)
{
    // The count takes in the frames after Connect: "g", "@" and the first "W" get through, and
    // everything after is lost.
    sim_.Config().loader.pullCableAfter = 3;
    Connect();
    EXPECT_EQ(Ask(Frame('g', "")), "+12+\r");
    EXPECT_EQ(Ask(Frame('@', "02600")), "+\r");
    EXPECT_EQ(Ask(Frame('W', "1111")), "+\r");  // the third frame still arrives
    EXPECT_EQ(Ask(Frame('W', "2222")), "");
    EXPECT_EQ(Ask("\r"), "");
    // The lost frame wrote nothing and didn't move the address.
    EXPECT_EQ(Flash().At(0x2602), 0xFF);
    sim_.HostClosed();
    sim_.HostOpened();
    // The loader is still connected, and says so.
    EXPECT_EQ(Ask("\r"), "?");
    EXPECT_EQ(Ask("boot KRAB\r"), "?");
    // The write address is kept across the reopened port, so the same frame now lands at 0x2602.
    EXPECT_EQ(Ask(Frame('W', "2222")), "+\r");
    EXPECT_EQ(Flash().At(0x2602), 0x22);
}

TEST_F(SimLoaderTest, ALoaderLeftBehindWaitsOrIsConnected)
{
    // The instrument starts with the loader already running, waiting or connected, and answers the
    // empty line as Connect or a connected loader would.
    for (const SimStart start : {SimStart::LoaderWaiting, SimStart::LoaderConnected}) {
        SimConfig config;
        config.start = start;
        SimInstrument sim(config);
        sim.HostOpened();
        sim.Feed("\r");
        EXPECT_EQ(sim.TakeAll(), start == SimStart::LoaderWaiting ? "$" : "?");
    }
}

TEST(OrvasimLoaderOptions, SetTheLoaderAndItsFaults)
{
    OrvasimOptions options;
    std::string error;
    // "--pull-cable=250" shows that a value can also be joined to its option with "=".
    ASSERT_TRUE(ParseOptions({"--boot", "dead", "--refuse-frame", "W:3", "--pull-cable=250", "--dump-flash", "/tmp/f"},
                             options, error))
        << error;
    EXPECT_EQ(options.config.loader.boot, SimLoaderConfig::Boot::Dead);
    EXPECT_EQ(options.config.loader.refuseLetter, 'W');
    EXPECT_EQ(options.config.loader.refuseNth, 3u);
    EXPECT_EQ(options.config.loader.pullCableAfter, 250u);
    EXPECT_EQ(options.dumpFlash, "/tmp/f");
    for (const auto& [word, boot] :
         {std::pair{"starts", SimLoaderConfig::Boot::Starts}, std::pair{"missing", SimLoaderConfig::Boot::Missing},
          std::pair{"error", SimLoaderConfig::Boot::Error}}) {
        OrvasimOptions more;
        ASSERT_TRUE(ParseOptions({"--boot", word}, more, error)) << error;
        EXPECT_EQ(more.config.loader.boot, boot);
    }
    // Each entry must fail and leave an error message: an unknown boot word, a refuse value with
    // no count, a zero count or a letter that isn't single, a zero or non-numeric cable count, or
    // a dump with no path.
    const std::vector<std::vector<std::string>> bad = {
        {"--boot", "maybe"},   {"--refuse-frame", "W"}, {"--refuse-frame", "W:0"}, {"--refuse-frame", "WX:1"},
        {"--pull-cable", "0"}, {"--pull-cable", "x"},   {"--dump-flash"},
    };
    for (const auto& args : bad) {
        OrvasimOptions refused;
        // args[1] is guarded because the dump entry has only one element.
        EXPECT_FALSE(ParseOptions(args, refused, error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimFlashDump, WritesTheWholeMemory)
{
    SimFlash flash;
    flash.Write(0x2600, std::vector<std::uint8_t>{0x80, 0x29}.data(), 2);
    // The process id in the name keeps test runs going at the same time from sharing one file.
    const std::string path = "/tmp/orva-simflash-" + std::to_string(::getpid()) + ".bin";
    ASSERT_EQ(flash.Dump(path.c_str()), 0);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Reading one byte more than kSize shows the file is no longer than the memory.
    std::vector<std::uint8_t> back(SimFlash::kSize + 1);
    const std::size_t n = std::fread(back.data(), 1, back.size(), file);
    std::fclose(file);
    std::remove(path.c_str());
    ASSERT_EQ(n, SimFlash::kSize);
    back.resize(n);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), flash.Data()));
    EXPECT_EQ(back[0x2601], 0x29);
    // Dump returns 0 on success and a negative errno when the file can't be opened.
    EXPECT_EQ(flash.Dump("/nonexistent-dir/flash.bin"), -ENOENT);
}

// The firmware's own check of its code, apart from the loader.
TEST(SimSelfCheck, TheFirmwareChecksItsCodeAsTheBlockDescribes)
{
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(SimCrc32(digits, 9), 0xCBF43926u);  // the common CRC-32's check value
    // Passing an earlier CRC as the third argument carries it on, so three bytes and then six give
    // the same value as all nine.
    EXPECT_EQ(SimCrc32(digits + 3, 6, SimCrc32(digits, 3)), 0xCBF43926u);

    std::vector<std::uint8_t> memory(0x10000, 0xFF);
    for (std::uint32_t a = 0x3000; a < 0x3040; ++a)
        memory[a] = static_cast<std::uint8_t>(a);
    // The reset vector, 0x3010 low byte first, lies in the range 0x3000 to 0x303F.
    memory[kSimResetVectorAt] = 0x10;
    memory[kSimResetVectorAt + 1] = 0x30;
    SimCheckBlock block;
    block.version = 173;
    block.kind = 14;
    block.rangeCount = 1;
    block.ranges[0] = {0x3000, 0x40};
    SimWriteCheckBlock(block, memory.data() + kSimCheckBlockAt);
    // The documented bytes: magic, version, kind, count, the range, unused ranges all 0xFF.
    const std::uint8_t head[] = {0x43, 0x4B, 0xAD, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x03, 0x40, 0x00, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(head, head + sizeof head, memory.begin() + kSimCheckBlockAt));
    // With the CRC still unset, the block's description doesn't match the code.
    EXPECT_EQ(SimCheckCode(memory.data(), memory.size()), SimCodeCheck::CrcMismatch);
    block.crc = SimCheckBlockCrc(memory.data(), memory.size(), block);
    SimWriteCheckBlock(block, memory.data() + kSimCheckBlockAt);
    EXPECT_EQ(SimCheckCode(memory.data(), memory.size()), SimCodeCheck::Good);

    std::vector<std::uint8_t> changed = memory;
    changed[0x3020] ^= 0x01;  // one bit of the code
    EXPECT_EQ(SimCheckCode(changed.data(), changed.size()), SimCodeCheck::CrcMismatch);
    changed = memory;
    changed[kSimCheckBlockAt + 2] = 174;  // the version is covered too
    EXPECT_EQ(SimCheckCode(changed.data(), changed.size()), SimCodeCheck::CrcMismatch);
    changed = memory;
    // 0x3040 is one past the range, so the reset vector points outside it.
    changed[kSimResetVectorAt] = 0x40;  // the reset vector leaves the first range
    EXPECT_EQ(SimCheckCode(changed.data(), changed.size()), SimCodeCheck::BadReset);
    changed = memory;
    // With the first byte of the block cleared, no block is found at all.
    changed[kSimCheckBlockAt] = 0;
    EXPECT_EQ(SimCheckCode(changed.data(), changed.size()), SimCodeCheck::Missing);
    changed = memory;
    changed[kSimCheckBlockAt + 10] = 0xC0;  // the range runs into the block
    changed[kSimCheckBlockAt + 9] = 0x0F;
    changed[kSimCheckBlockAt + 8] = 0xFF;
    EXPECT_EQ(SimCheckCode(changed.data(), changed.size()), SimCodeCheck::BadTable);
}
