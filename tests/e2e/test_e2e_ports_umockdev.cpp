// The port list against device trees as the kernel and udev present them:
// orvabsl ports runs its own enumeration (sysfs, the device properties, the
// device nodes) inside an umockdev test bed made from a description in
// tests/fixtures/umockdev, with nothing of the enumeration replaced.
//
// The tree: the maker's USB adapter (product 7b2e, CORVANE_UCA in its
// serial), an FTDI and a CP210x adapter, a ttyACM modem, a ttyS with a UART
// and one without. udev's by-id links are made in the test bed's /dev from
// the devices' DEVLINKS, as udev's rules would.
//
// Where the test bed cannot start (no umockdev-run, or its preload library
// refused), each test is skipped with the reason; never silently.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

const std::string kTree = std::string(ORVA_FIXTURES_DIR) + "/umockdev/serial-ports.umockdev";

// Why the test bed cannot start here; empty when it can.
std::string TestBedTrouble()
{
    const CommandRun which = RunShell("command -v umockdev-run");
    if (which.status != 0) return "umockdev-run is not installed (Debian package umockdev)";
    const CommandRun probe = RunShell("umockdev-run -d '" + kTree + "' -- sh -c 'test -e /sys/class/tty/ttyUSB0' 2>&1");
    if (probe.status != 0) return "the umockdev test bed does not start here: " + probe.out;
    return {};
}

class PortsUnderUmockdev : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::string trouble = TestBedTrouble();
        if (!trouble.empty()) GTEST_SKIP() << "umockdev test bed unavailable, port tree tests skipped: " << trouble;
    }

    // Runs script under the test bed (after udev's by-id links are made);
    // ORVABSL names orvabsl. The machine's own ports are out of sight: the
    // test bed's /sys and /dev stand in for the system's.
    CommandRun InTestBed(const std::string& script)
    {
        std::string links;
        std::istringstream tree(ReadFile(kTree));
        std::string line, devname;
        while (std::getline(tree, line)) {
            if (line.rfind("P: ", 0) == 0) devname.clear();
            if (line.rfind("E: DEVNAME=/dev/", 0) == 0) devname = line.substr(16);
            if (line.rfind("E: DEVLINKS=", 0) != 0 || devname.empty()) continue;
            std::istringstream paths(line.substr(12));
            std::string link;
            while (paths >> link) {
                // Relative, as udev makes them: /dev/serial/by-id/X -> ../../ttyUSB1
                const std::string folder = link.substr(0, link.rfind('/'));
                std::string up;
                for (std::size_t at = 4; (at = folder.find('/', at + 1)) != std::string::npos;)
                    up += "../";
                links += "mkdir -p \"$UMOCKDEV_DIR" + folder + "\" && ln -s '" + up + "../" + devname +
                         "' \"$UMOCKDEV_DIR" + link + "\"\n";
            }
        }
        std::ofstream(folder_ / "script.sh") << links << script << "\n";
        return RunShell("env -u ORVABSL_SYSFS_ROOT -u ORVABSL_EXTRA_PORTS ORVABSL='" + std::string(ORVABSL_EXE) +
                        "' LOG='" + (folder_ / "log.txt") + "' umockdev-run -d '" + kTree + "' -- sh '" +
                        (folder_ / "script.sh") + "' 2>&1");
    }

    static std::vector<nlohmann::json> JsonLines(const std::string& text)
    {
        std::vector<nlohmann::json> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }

    TempFolder folder_{"orva-umockdev-"};
};

}  // namespace

TEST_F(PortsUnderUmockdev, ListsTheAdaptersWithTheirNamesAndLeavesOutTheTtySWithoutAUart)
{
    const CommandRun run = InTestBed("\"$ORVABSL\" ports --json --log \"$LOG\"");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<nlohmann::json> ports = JsonLines(run.out);
    // The on-board port first, then the USB adapters in number order, then
    // the modem; ttyS1 has no UART behind it.
    struct Want {
        const char* port;
        const char* label;
    };
    const Want want[] = {
        {"ttyS0", "ttyS0 Communications Port"},
        {"ttyUSB0", "ttyUSB0 Halvorn USB Adapter [2]"},
        {"ttyUSB1", "ttyUSB1 FTDI FT232 Serial (UART) IC"},
        {"ttyUSB2", "ttyUSB2 Silicon Labs CP210x UART Bridge"},
        {"ttyACM0", "ttyACM0 Telit LE910C1"},
    };
    ASSERT_EQ(ports.size(), std::size(want)) << run.out;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ASSERT_FALSE(ports[i].is_discarded()) << run.out;
        EXPECT_EQ(ports[i]["port"], want[i].port) << run.out;
        // The test bed's device nodes are no terminals to an exclusive open
        // (umockdev answers the terminal's own ioctls with ENOTTY), so every
        // one of them is a port that cannot be had now: busy.
        EXPECT_EQ(ports[i]["label"], std::string(want[i].label) + " (busy)") << run.out;
        EXPECT_EQ(ports[i]["busy"], true);
    }
}

TEST_F(PortsUnderUmockdev, TakesAnAdapterByItsStableNameUnderDevSerialById)
{
    const std::string ftdi = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3Q-if00-port0";
    const std::string missing = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_GONE-if00-port0";
    const CommandRun run = InTestBed("ORVABSL_EXTRA_PORTS='" + ftdi + ":" + missing +
                                     "' \"$ORVABSL\" ports --json --log \"$LOG\"");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<nlohmann::json> ports = JsonLines(run.out);
    ASSERT_EQ(ports.size(), 6u) << run.out;
    // The link udev made is listed after the system's ports, by its path; a
    // stable name whose adapter is gone is not.
    EXPECT_EQ(ports.back()["port"], ftdi);
    // Its label holds the whole stable name, and the busy mark.
    EXPECT_EQ(ports.back()["label"], ftdi + " Communications Port (busy)");
    EXPECT_EQ(run.out.find("GONE"), std::string::npos);
}

TEST_F(PortsUnderUmockdev, TheMakersAdapterIsKnownByItsProductAndSerial)
{
    // The same tree with the adapter's serial not the maker's: an ordinary
    // adapter, named by what it reports.
    const std::string tree = folder_ / "other.umockdev";
    std::string text = ReadFile(kTree);
    for (std::size_t at; (at = text.find("CORVANE_UCA")) != std::string::npos;)
        text.replace(at, 11, "OTHER_SER01");
    std::ofstream(tree) << text;
    const CommandRun run = RunShell("env -u ORVABSL_SYSFS_ROOT -u ORVABSL_EXTRA_PORTS umockdev-run -d '" + tree +
                                    "' -- '" + ORVABSL_EXE + "' ports --json --log '" + (folder_ / "log.txt") +
                                    "' 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<nlohmann::json> ports = JsonLines(run.out);
    ASSERT_GE(ports.size(), 2u) << run.out;
    EXPECT_EQ(ports[1]["label"], "ttyUSB0 Corvane UCA (busy)") << run.out;
}
