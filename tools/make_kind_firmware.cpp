// make_kind_firmware: writes a small, valid TI-Text firmware file for any
// instrument kind, to update a simulated instrument of that kind with.
//
//   make_kind_firmware --kind N --version V [--out FOLDER]
//
// The file is named as the maker names firmware files, the kind's code word,
// the major number and the minor digits: "HY4-2-20.txt" for kind 15 and
// version 220 (2.20). It goes into FOLDER (default the current folder), and
// its path is printed on stdout.
//
// The image is laid out for the kind's processor as the instrument knows it
// (sim/SimKinds.h, the simulator's own table): a program segment at the
// first whole 512-byte segment of the kind's main flash, holding start-up
// code, interrupt stubs and the version text ("HY4 2.20"); for the kinds
// that take 20-bit addresses a second segment at 0x10000; the self-check
// block at 0xFFC0 with the kind, the version and both segments as checked
// ranges (sim/SimSelfCheck.h); and the 16 vectors, the reset vector pointing
// at the start-up code. Once programmed, the instrument's code check finds
// it good, and the restarted firmware tells the version of the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SimFlash.h"
#include "SimKinds.h"
#include "SimSelfCheck.h"

namespace {

constexpr int kVectors = 16;
constexpr std::uint32_t kProgramSize = 0x200;
constexpr std::uint32_t kExtraStart = 0x10000;
constexpr std::uint32_t kExtraSize = 0x100;
constexpr std::uint32_t kStubsOffset = 0x40;
constexpr std::uint32_t kTextOffset = 0x100;

struct Segment {
    std::uint32_t start;
    std::uint32_t size;
};

void PutWord(std::vector<std::uint8_t>& memory, std::uint32_t address, std::uint16_t value)
{
    memory[address] = static_cast<std::uint8_t>(value & 0xFF);
    memory[address + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::string Lines(const std::vector<std::uint8_t>& memory, const Segment& segment)
{
    std::string text;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "@%X\n", static_cast<unsigned>(segment.start));
    text += buffer;
    for (std::uint32_t a = segment.start; a < segment.start + segment.size; ++a) {
        std::snprintf(buffer, sizeof buffer, "%02X", memory[a]);
        text += buffer;
        const bool last = a + 1 == segment.start + segment.size;
        text += ((a - segment.start) % 16 == 15 || last) ? "\n" : " ";
    }
    return text;
}

int Usage()
{
    std::fprintf(stderr, "usage: make_kind_firmware --kind N --version V [--out FOLDER]\n"
                         "  N: 1 to 24; V: the version as a number, 220 for 2.20 (100 to 999)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int kind = 0;
    int version = 0;
    std::string folder = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--kind")
            kind = static_cast<int>(std::strtol(value, &end, 10));
        else if (arg == "--version")
            version = static_cast<int>(std::strtol(value, &end, 10));
        else if (arg == "--out")
            folder = value;
        else
            return Usage();
        if (end && *end != '\0') return Usage();
    }
    const SimKindMemory* layout = SimKindMemoryOf(kind);
    if (!layout || version < 100 || version > 999) return Usage();

    const std::string code = SimKindCode(kind);
    const std::string versionText = code + " " + SimVersionString(version);
    const std::uint32_t programStart = (layout->flashStart + 0x1FF) & ~std::uint32_t{0x1FF};
    std::vector<Segment> segments = {{programStart, kProgramSize}};
    if (layout->extended && kExtraStart + kExtraSize <= layout->flashEnd) segments.push_back({kExtraStart, kExtraSize});

    std::vector<std::uint8_t> memory(SimFlash::kSize, 0xFF);
    // Start-up: set the stack, stop the watchdog, then loop; each interrupt
    // stub returns at once.
    const std::uint16_t startup[] = {0x4031, 0x3100, 0x40B2, 0x5A80, 0x0120, 0x3FFF};
    std::uint32_t at = programStart;
    for (const std::uint16_t word : startup) {
        PutWord(memory, at, word);
        at += 2;
    }
    while (at < programStart + kStubsOffset) {
        PutWord(memory, at, 0x4303);  // nop
        at += 2;
    }
    std::uint16_t vectors[kVectors];
    for (int i = 0; i < kVectors - 1; ++i) {
        const std::uint32_t stub = programStart + kStubsOffset + 4 * static_cast<std::uint32_t>(i);
        PutWord(memory, stub, 0x1300);      // reti
        PutWord(memory, stub + 2, 0x4303);  // nop
        vectors[i] = static_cast<std::uint16_t>(stub);
    }
    vectors[kVectors - 1] = static_cast<std::uint16_t>(programStart);
    // The firmware's version text among its strings, zero-terminated.
    const std::string strings = versionText + '\0' + "Code Good!" + '\0' + "Code Corrupt!" + '\0';
    std::memcpy(memory.data() + programStart + kTextOffset, strings.data(), strings.size());
    for (std::uint32_t a = 0; a < kExtraSize && segments.size() > 1; ++a)
        memory[kExtraStart + a] = static_cast<std::uint8_t>((a * 37 + static_cast<std::uint32_t>(kind)) & 0xFF);

    SimCheckBlock block;
    block.version = static_cast<std::uint16_t>(version);
    block.kind = static_cast<std::uint16_t>(kind);
    block.rangeCount = static_cast<std::uint16_t>(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        block.ranges[i] = {segments[i].start, static_cast<std::uint16_t>(segments[i].size)};
    SimWriteCheckBlock(block, memory.data() + kSimCheckBlockAt);
    block.crc = SimCheckBlockCrc(memory.data(), memory.size(), block);
    SimWriteCheckBlock(block, memory.data() + kSimCheckBlockAt);
    for (int i = 0; i < kVectors; ++i)
        PutWord(memory, kSimVectorsAt + 2 * static_cast<std::uint32_t>(i), vectors[i]);
    if (SimCheckCode(memory.data(), memory.size()) != SimCodeCheck::Good) {
        std::fprintf(stderr, "make_kind_firmware: the image came out wrong\n");
        return 1;
    }

    std::string text;
    for (const Segment& segment : segments)
        text += Lines(memory, segment);
    text += Lines(memory, {kSimCheckBlockAt, kSimCheckBlockSize});
    text += Lines(memory, {kSimVectorsAt, 2 * kVectors});
    text += "q\n";

    char name[64];
    std::snprintf(name, sizeof name, "%s-%d-%02d.txt", code.c_str(), version / 100, version % 100);
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "make_kind_firmware: cannot create %s\n", path.c_str());
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "make_kind_firmware: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
