// The port list: labels, order, busy ports, the probe, the extra ports, and
// the real device source against a made-up sysfs tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "serial/OrvaSerial.h"
#include "serial/TtyDeviceSource.h"
#include "unit/serial/PtyPair.h"
#include "unit/serial/ScriptedSerialPort.h"

namespace fs = std::filesystem;

namespace {

class FakeSource : public TtyDeviceSource {
public:
    std::vector<TtyDevice> ListTtyDevices() override { return devices; }
    // Gives back a reference to the stored element so a test can set more fields in one statement,
    // as in `Add("ttyS0").uartPresent = false`; the reference is only good until the next `Add`,
    // since `push_back` may move the vector's elements.
    TtyDevice& Add(const std::string& name, std::map<std::string, std::string> properties = {})
    {
        TtyDevice device;
        device.name = name;
        device.properties = std::move(properties);
        devices.push_back(device);
        return devices.back();
    }
    std::vector<TtyDevice> devices;
};

// Ports open unless they are busy or missing.
class FakePorts : public SerialPortProvider {
public:
    // Minimal port whose only meaningful answers are `Open`, which returns the preset result, and
    // `UartPresent`, which returns the preset answer; reads report nothing and writes take every
    // byte.
    class Port : public SerialPort {
    public:
        Port(int openResult, int uartPresent) : openResult_(openResult), uartPresent_(uartPresent) {}
        int Open(const std::string&) override { return openResult_; }
        int Configure(int, ConfigureStep*) override { return 0; }
        int SetBaud(int) override { return 0; }
        int Read(void*, unsigned) override { return 0; }
        int Write(const void*, unsigned count) override { return static_cast<int>(count); }
        int PurgeInput() override { return 0; }
        int SetDtr(bool) override { return 0; }
        int Close() override { return 0; }
        int Handle() const override { return 3; }
        int UartPresent() override { return uartPresent_; }

    private:
        int openResult_;
        int uartPresent_;
    };
    // Every name asked for is recorded, even one that then fails to open. The open result is
    // looked up in order: the `results` entry, else `-ENOENT` when `missingByDefault` is set, else
    // 0. For example, with `missingByDefault` set and no entry, "ttyS7" gets `-ENOENT`, and
    // `UartPresent` gives `-ENOTTY` unless `uartPresent` names the port.
    std::unique_ptr<SerialPort> Create(const std::string& name) override
    {
        opened.push_back(name);
        const auto it = results.find(name);
        const auto uart = uartPresent.find(name);
        return std::make_unique<Port>(it != results.end() ? it->second : missingByDefault ? -ENOENT : 0,
                                      uart != uartPresent.end() ? uart->second : -ENOTTY);
    }
    // Open result for each port name; a negative errno decides how the lister shows or drops the
    // port.
    std::map<std::string, int> results;
    // What the driver says of the UART behind a port (TIOCGSERIAL); a port
    // not named here cannot tell.
    std::map<std::string, int> uartPresent;
    // Lets a probe test make every unnamed node look absent, so only ports given in `results` can
    // turn up.
    bool missingByDefault = false;
    // Creation order of every port name, so a test can see which names the probe tried and which
    // it never opened.
    std::vector<std::string> opened;
};

// Sets an environment variable for one scope and puts back the earlier value, or removes the
// variable, when the scope ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // The comma expression stores both the old value and the fact that one existed; the
        // destructor needs both to tell an empty old value from none.
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (hadOld_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; every use here passes a
    // string literal.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

// Members are built in declaration order and destroyed in reverse. Each fake therefore exists
// before its scoped installer points the library at it, and it outlives the installer's undo.
// `noExtras_` empties the extra-port list before `lister_` is constructed.
class PortListTest : public ::testing::Test {
protected:
    // `count` goes in as the room in `entries` and comes back as the number filled. Unused slots
    // are checked to be zeroed before trimming: with capacity 16 and three ports, slots 3 to 15
    // must be empty and the vector is cut to 3.
    std::vector<CommPortEntry> List(bool force = false, unsigned capacity = 16, int* result = nullptr)
    {
        std::vector<CommPortEntry> entries(capacity);
        unsigned count = capacity;
        const int r = lister_.CommPortEnum(entries.data(), &count, force);
        if (result) *result = r;
        // Entries past the count are left empty.
        for (unsigned i = count; i < capacity; ++i) {
            EXPECT_EQ(entries[i].portName[0], '\0');
            EXPECT_EQ(entries[i].label[0], '\0');
            EXPECT_EQ(entries[i].number, 0);
        }
        entries.resize(count);
        return entries;
    }
    static std::vector<std::string> Names(const std::vector<CommPortEntry>& entries)
    {
        std::vector<std::string> names;
        for (const CommPortEntry& e : entries)
            names.push_back(e.portName);
        return names;
    }

    FakeSource source_;
    ScopedTtyDeviceSource useSource_{&source_};
    FakePorts ports_;
    ScopedSerialPortProvider usePorts_{&ports_};
    ScopedEnv noExtras_{"ORVABSL_EXTRA_PORTS", ""};
    OrvaSerial lister_{nullptr};
};

}  // namespace

// Each case holds one device's properties and the label expected for them. The cases show
// underscores turning into spaces and an empty property set giving "Communications Port". Vendor
// and model ids match whatever their letter case, and only the right serial with the right product
// id yields the adapter name.
TEST_F(PortListTest, LabelsNameTheDevice)
{
    struct Case {
        std::map<std::string, std::string> properties;
        const char* label;
    };
    const Case cases[] = {
        {{}, "ttyUSB0 Communications Port"},
        {{{"ID_VENDOR", "FTDI"}, {"ID_MODEL", "FT232R_USB_UART"}}, "ttyUSB0 FTDI FT232R USB UART"},
        {{{"ID_VENDOR_ENC", "Prolific\\x20Technology"},
          {"ID_MODEL_ENC", "USB-Serial\\x20Controller"},
          {"ID_VENDOR", "Prolific_Technology"}},
         "ttyUSB0 Prolific Technology USB-Serial Controller"},
        {{{"ID_VENDOR", "FTDI"},
          {"ID_MODEL", "FT232R_USB_UART"},
          {"ID_MODEL_FROM_DATABASE", "FT232 Serial (UART) IC"},
          {"ID_VENDOR_FROM_DATABASE", "Future Technology Devices International, Ltd"}},
         "ttyUSB0 FTDI FT232 Serial (UART) IC"},
        {{{"ID_VENDOR_FROM_DATABASE", "QinHeng Electronics"}, {"ID_MODEL_FROM_DATABASE", "CH340 serial converter"}},
         "ttyUSB0 QinHeng Electronics CH340 serial converter"},
        {{{"ID_VENDOR", "Silicon_Labs"}, {"ID_MODEL", "Silicon_Labs_CP2102"}}, "ttyUSB0 Silicon Labs CP2102"},
        // The maker's adapter, by product id and serial, with and without
        // the bracketed part.
        {{{"ID_VENDOR", "Corvane"},
          {"ID_MODEL", "Corvane_UCA"},
          {"ID_VENDOR_ID", "0403"},
          {"ID_MODEL_ID", "7b2e"},
          {"ID_SERIAL_SHORT", "CORVANE_UCA01"}},
         "ttyUSB0 Halvorn USB Adapter"},
        {{{"ID_VENDOR_ID", "0403"}, {"ID_MODEL_ID", "7B2E"}, {"ID_SERIAL", "Corvane_UCA_CORVANE_UCA02[Ch B]"}},
         "ttyUSB0 Halvorn USB Adapter [Ch B]"},
        // Another product id, or another serial: not the adapter.
        {{{"ID_VENDOR", "Corvane"},
          {"ID_MODEL", "Corvane_UCA"},
          {"ID_MODEL_ID", "6001"},
          {"ID_SERIAL_SHORT", "CORVANE_UCA01"}},
         "ttyUSB0 Corvane UCA"},
        {{{"ID_VENDOR", "Corvane"}, {"ID_MODEL", "Corvane_UCA"}, {"ID_MODEL_ID", "7b2e"}, {"ID_SERIAL_SHORT", "A5001"}},
         "ttyUSB0 Corvane UCA"},
        // The radio modem adapter of another maker.
        {{{"ID_VENDOR", "Digi"}, {"ID_MODEL", "PKG-U"}}, "ttyUSB0 Corvane USB Radmo"},
        {{{"ID_VENDOR", "MaxStream"}, {"ID_MODEL", "PKG-U"}}, "ttyUSB0 Corvane USB Radmo"},
    };
    // The device list is cleared each time, so every listing holds exactly the one device of the
    // case.
    for (const Case& c : cases) {
        source_.devices.clear();
        source_.Add("ttyUSB0", c.properties);
        const auto entries = List();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_STREQ(entries[0].label, c.label);
    }
}

// Ports are added scrambled. The expected order groups them by kind (S, AMA, USB, ACM) and then by
// number as a value: ttyUSB10 comes after ttyUSB7, where a string sort would put it before
// ttyUSB3.
TEST_F(PortListTest, PortsAreOrderedByKindAndNumber)
{
    for (const char* name : {"ttyUSB10", "ttyACM0", "ttyUSB3", "ttyS1", "ttyAMA0", "ttyUSB7", "ttyS0"})
        source_.Add(name);
    int result = 0;
    const auto entries = List(false, 16, &result);
    // With no forcing, the return value equals the number of entries listed.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"ttyS0", "ttyS1", "ttyAMA0", "ttyUSB3", "ttyUSB7", "ttyUSB10", "ttyACM0"}));
    EXPECT_EQ(entries[0].number, 1000);
    EXPECT_EQ(entries[5].number, 3010);
    EXPECT_EQ(entries[6].number, 4000);
}

// Only ttyS2 survives. ttyS0 is marked without a UART, "ttyUSB" has no number, "ttyUSBx1" has a
// non-digit after the prefix, and ttyprintk and ttyGS0 are not of a listed kind.
TEST_F(PortListTest, OnlySerialPortsWithHardwareAreListed)
{
    source_.Add("ttyS0").uartPresent = false;  // no UART answered there
    source_.Add("ttyS2");
    source_.Add("ttyUSB");  // no number
    source_.Add("ttyUSBx1");
    source_.Add("ttyprintk");
    source_.Add("ttyGS0");
    EXPECT_EQ(Names(List()), std::vector<std::string>{"ttyS2"});
}

// Both `EBUSY` and `EWOULDBLOCK` on open give the "(busy)" suffix.
TEST_F(PortListTest, PortsThatCannotBeOpenedAreBusy)
{
    source_.Add("ttyUSB0");
    source_.Add("ttyUSB1");
    source_.Add("ttyUSB2", {{"ID_VENDOR", "Long_Vendor_Name_Incorporated"},
                            {"ID_MODEL", "Very_Long_Model_Name_" + std::string(kCommPortLabelSize, 'M')}});
    ports_.results["ttyUSB1"] = -EBUSY;
    ports_.results["ttyUSB2"] = -EWOULDBLOCK;
    const auto entries = List();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries[0].label, "ttyUSB0 Communications Port");
    EXPECT_STREQ(entries[1].label, "ttyUSB1 Communications Port (busy)");
    const std::string longLabel = entries[2].label;
    // The long label is cut to `kCommPortLabelSize - 1` characters, leaving room for the
    // terminator. The cut falls inside the description, so the busy suffix stays at the end and
    // the start keeps the name and vendor.
    EXPECT_EQ(longLabel.size(), kCommPortLabelSize - 1);
    EXPECT_EQ(longLabel.substr(longLabel.size() - 7), " (busy)");
    EXPECT_EQ(longLabel.rfind("ttyUSB2 Long Vendor Name Incorporated Very Long", 0), 0u);
}

// Because `missingByDefault` is set, a probed name gets listed only if `results` gives it an entry
// that is not `-ENOENT` or `-ENXIO`.
TEST_F(PortListTest, TheForcedProbeAppendsSerialPortsTheListMissed)
{
    source_.Add("ttyUSB0");
    source_.Add("ttyS1");
    ports_.missingByDefault = true;
    ports_.results["ttyUSB0"] = 0;
    ports_.results["ttyS1"] = 0;
    ports_.results["ttyS0"] = 0;
    ports_.results["ttyS3"] = -EBUSY;
    ports_.results["ttyS4"] = -EACCES;
    ports_.results["ttyS5"] = -ENXIO;  // node without a device: not there
    int result = 0;
    // An unforced listing shows only the device list's two ports, returns their count and does not
    // add the probed ttyS0.
    auto entries = List(false, 16, &result);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"ttyS1", "ttyUSB0"}));
    EXPECT_EQ(result, 2);

    // The forced listing returns 1 here while filling five entries. Probed ports are appended
    // after the listed ones rather than sorted in among them.
    entries = List(true, 16, &result);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"ttyS1", "ttyUSB0", "ttyS0", "ttyS3", "ttyS4"}));
    EXPECT_STREQ(entries[2].label, "ttyS0 Communications Port");
    EXPECT_STREQ(entries[3].label, "ttyS3 Communications Port (busy)");
    // Not this user's to open: told apart from a port somebody holds.
    EXPECT_STREQ(entries[4].label, "ttyS4 Communications Port (no access)");
    // A probed port gets the same kind of number as a listed ttyS port of that index.
    EXPECT_EQ(entries[3].number, 1003);
    // ttyS0 to ttyS15 were tried, the listed ttyS1 not again.
    const std::set<std::string> tried(ports_.opened.begin(), ports_.opened.end());
    EXPECT_TRUE(tried.count("ttyS15"));
    EXPECT_FALSE(tried.count("ttyS16"));
}

// `missingByDefault` plus explicit zero results makes ttyS0 to ttyS4 open and every higher ttyS
// fail, matching the expected list.
TEST_F(PortListTest, TheForcedProbeLeavesOutSerialPortsWithoutAUart)
{
    // Every ttyS node opens, as on Linux, but only ttyS0 and ttyS3 have a
    // UART: ttyS1 is known without one from the device list (sysfs type 0),
    // ttyS2 from the driver of the opened port (TIOCGSERIAL), and a ttyS
    // whose driver cannot tell is taken to be there.
    source_.Add("ttyS1").uartPresent = false;
    ports_.missingByDefault = true;
    ports_.results["ttyS0"] = 0;
    ports_.results["ttyS1"] = 0;
    ports_.results["ttyS2"] = 0;
    ports_.results["ttyS3"] = 0;
    ports_.results["ttyS4"] = 0;
    // ttyS4 has no entry here, so its port answers `-ENOTTY`, which the lister must take as
    // present for ttyS4 to be listed.
    ports_.uartPresent["ttyS0"] = 1;
    ports_.uartPresent["ttyS1"] = 0;
    ports_.uartPresent["ttyS2"] = 0;
    ports_.uartPresent["ttyS3"] = 1;
    int result = 0;
    const auto entries = List(true, 16, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"ttyS0", "ttyS3", "ttyS4"}));
    // The device list's ttyS1 is not even opened.
    EXPECT_EQ(std::count(ports_.opened.begin(), ports_.opened.end(), "ttyS1"), 0);
}

// The busy state belongs to each device, not to the label: both adapters share one label but only
// the one that failed to open is marked.
TEST_F(PortListTest, ABusyRadioAdapterStaysBusy)
{
    source_.Add("ttyUSB0", {{"ID_VENDOR", "Digi"}, {"ID_MODEL", "PKG-U"}});
    source_.Add("ttyUSB1", {{"ID_VENDOR", "MaxStream"}, {"ID_MODEL", "PKG-U"}});
    ports_.results["ttyUSB0"] = -EBUSY;
    const auto entries = List();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].label, "ttyUSB0 Corvane USB Radmo (busy)");
    EXPECT_STREQ(entries[1].label, "ttyUSB1 Corvane USB Radmo");
}

// Twenty ports are added highest number first. The sixteen kept are the lowest-numbered, so the
// lister sorts before it fills the entries, and a full list forced to probe returns 16.
TEST_F(PortListTest, AFullListHoldsTheFirstPorts)
{
    for (int n = 19; n >= 0; --n)
        source_.Add("ttyUSB" + std::to_string(n));
    int result = 0;
    const auto entries = List(true, 16, &result);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(result, 16);
    EXPECT_STREQ(entries[0].portName, "ttyUSB0");
    EXPECT_STREQ(entries[15].portName, "ttyUSB15");
}

// The same array is reused across calls. A zero count returns -11 and writes nothing, a null array
// or null count returns -10, and a valid call with an empty device list returns 0 and sets the
// count to 0.
TEST_F(PortListTest, ArgumentsAreChecked)
{
    CommPortEntry entries[2];
    std::memset(entries, 'x', sizeof entries);
    unsigned count = 0;
    EXPECT_EQ(lister_.CommPortEnum(entries, &count, false), -11);
    EXPECT_EQ(entries[0].portName[0], 'x');  // untouched
    count = 2;
    EXPECT_EQ(lister_.CommPortEnum(nullptr, &count, false), -10);
    EXPECT_EQ(lister_.CommPortEnum(entries, nullptr, false), -10);
    EXPECT_EQ(lister_.CommPortEnum(entries, &count, false), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(PortListTest, ExtraPortsComeLastInTheirOrder)
{
    // Real files stand in as extra ports. The fake provider opens them unless `results` names
    // them, and the listing tells an existing path from a missing one by that path.
    const fs::path dir = fs::temp_directory_path() / ("orvaport" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    std::ofstream(a).put('x');
    std::ofstream(b).put('x');
    // `tooLong` is `kPortNameMax + 5` characters, so it must be rejected for its length.
    const std::string tooLong = "/tmp/" + std::string(kPortNameMax, 'l');
    source_.Add("ttyUSB0");
    ports_.results[a] = -EBUSY;
    {
        // Colon-separated list with an empty element, a missing path, a busy file, an overlong
        // path, and a name already on the device list. Only `b` and `a` are added, in the order
        // given, after ttyUSB0, and ttyUSB0 is not listed twice.
        ScopedEnv extras("ORVABSL_EXTRA_PORTS",
                         b + "::" + (dir / "missing").string() + ":" + a + ":" + tooLong + ":ttyUSB0");
        TempLog log;
        OrvaSerial lister(log.get());
        CommPortEntry entries[16];
        unsigned count = 16;
        EXPECT_EQ(lister.CommPortEnum(entries, &count, false), 3);
        ASSERT_EQ(count, 3u);
        EXPECT_STREQ(entries[0].portName, "ttyUSB0");
        EXPECT_EQ(entries[1].portName, b);
        EXPECT_EQ(entries[1].label, b + " Communications Port");
        EXPECT_EQ(entries[2].label, a + " Communications Port (busy)");
        // The overlong name is reported in the diagnostic log, which is why this lister gets a log
        // rather than null.
        EXPECT_TRUE(log.Has("longer than " + std::to_string(kPortNameMax) + " characters; skipped"));
    }
    fs::remove_all(dir);
}

// A path of the longest port name (as long as a stable name under
// /dev/serial/by-id) is listed whole, so the name the list gives is one that
// opens; one character more is left out of the list.
TEST_F(PortListTest, AnExtraPortOfTheLongestNameIsListedWhole)
{
    // Builds a real path of exactly `kPortNameMax` characters out of folders, since a single file
    // name of that length could exceed the file-system limit on one path part.
    const fs::path dir = fs::temp_directory_path() / ("orvaport" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Folders of 200 characters down to the length: no one part of a path
    // may be longer than a file name.
    std::string longest = (dir / "").string();
    // Checked first so that `kPortNameMax - longest.size()` below cannot wrap around as an
    // unsigned value.
    ASSERT_LT(longest.size(), kPortNameMax);
    // Each step adds 201 characters, a folder plus its slash, and stops while more than 201 remain
    // so the file name is never empty. With 250 left, one folder takes 201 and the file name takes
    // the last 49.
    while (kPortNameMax - longest.size() > 201) {
        longest += std::string(200, 'd');
        fs::create_directory(longest);
        longest += "/";
    }
    longest += std::string(kPortNameMax - longest.size(), 'n');
    ASSERT_EQ(longest.size(), kPortNameMax);
    const std::string tooLong = longest + "x";
    std::ofstream(longest).put('x');
    std::ofstream(tooLong).put('x');
    {
        // The overlong path comes first so the test shows it is skipped without blocking the valid
        // one after it.
        ScopedEnv extras("ORVABSL_EXTRA_PORTS", tooLong + ":" + longest);
        OrvaSerial lister(nullptr);
        CommPortEntry entries[16];
        unsigned count = 16;
        EXPECT_EQ(lister.CommPortEnum(entries, &count, false), 1);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(entries[0].portName, longest);
    }
    fs::remove_all(dir);
}

// Uses a real pseudo-terminal, since the busy state here comes from the system rather than from a
// fake open result.
TEST(PortListOnTheSystem, AnExtraPseudoTerminalIsListedAndBusyWhileHeld)
{
    FakeSource none;
    ScopedTtyDeviceSource useSource(&none);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ScopedEnv extras("ORVABSL_EXTRA_PORTS", pty.SlavePath());
    OrvaSerial lister(nullptr);
    CommPortEntry entries[16];
    unsigned count = 16;
    ASSERT_EQ(lister.CommPortEnum(entries, &count, false), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].portName, pty.SlavePath());
    EXPECT_EQ(entries[0].label, pty.SlavePath() + " Communications Port");

    OrvaSerial holder(nullptr);
    // `holder` stays alive to the end of the test, so the slave is still held during the second
    // listing.
    ASSERT_EQ(holder.OSOpen(pty.SlavePath().c_str(), 9600), 1);
    count = 16;
    lister.CommPortEnum(entries, &count, false);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].label, pty.SlavePath() + " Communications Port (busy)");
}

TEST(SysfsTtyDeviceSource, ReadsSysfsAndTheUdevDatabase)
{
    // A fake sysfs and udev tree under a temporary root. It is removed first so leftovers from an
    // earlier run with the same pid cannot add devices.
    const fs::path root = fs::temp_directory_path() / ("orvasysfs" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const fs::path& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    // Each device gets a real directory with `driver` and `subsystem` symlinks, a `/sys/class/tty`
    // entry linking to it, and a `dev` file giving its major:minor numbers.
    auto device = [&](const std::string& name, const std::string& numbers, const std::string& driver,
                      const std::string& subsystem) {
        const fs::path dev = root / "sys/devices" / name;
        fs::create_directories(dev);
        fs::create_directories(root / "sys/bus" / subsystem / "drivers" / driver);
        fs::create_directory_symlink(root / "sys/bus" / subsystem / "drivers" / driver, dev / "driver");
        fs::create_directory_symlink(root / "sys/bus" / subsystem, dev / "subsystem");
        fs::create_directories(root / "sys/class/tty" / name);
        fs::create_directory_symlink(dev, root / "sys/class/tty" / name / "device");
        write("sys/class/tty/" + name + "/dev", numbers + "\n");
    };
    device("ttyUSB0", "188:0", "ftdi_sio", "usb-serial");
    device("ttyS0", "4:64", "port", "serial-base");
    device("ttyS1", "4:65", "port", "serial-base");
    write("sys/class/tty/ttyS0/type", "4\n");
    write("sys/class/tty/ttyS1/type", "0\n");
    // tty5 has a `dev` file but no `device` link, and the expected count of three shows it is left
    // out.
    fs::create_directories(root / "sys/class/tty/tty5");  // a console: no device
    write("sys/class/tty/tty5/dev", "4:5\n");
    // The udev record is named after the character device's numbers. Only its `E:` lines become
    // properties, three here, and a value is split at its first `=` only, so the "=x" at the end
    // stays part of the serial.
    write("run/udev/data/c188:0",
          "I:123\nE:ID_VENDOR=FTDI\nE:ID_MODEL_ID=6001\nE:ID_SERIAL=FTDI_FT232R_USB_UART_A5001=x\nG:systemd\n");

    SysfsTtyDeviceSource source(root.string());
    const std::vector<TtyDevice> devices = source.ListTtyDevices();
    // Devices come back sorted by name. A `type` of 0 gives no UART, while ttyS0's type file gives
    // one.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "ttyS0");
    EXPECT_TRUE(devices[0].uartPresent);
    EXPECT_EQ(devices[0].subsystem, "serial-base");
    EXPECT_EQ(devices[1].name, "ttyS1");
    EXPECT_FALSE(devices[1].uartPresent);
    EXPECT_EQ(devices[2].name, "ttyUSB0");
    EXPECT_EQ(devices[2].driver, "ftdi_sio");
    EXPECT_EQ(devices[2].subsystem, "usb-serial");
    EXPECT_EQ(devices[2].Property("ID_VENDOR"), "FTDI");
    EXPECT_EQ(devices[2].Property("ID_SERIAL"), "FTDI_FT232R_USB_UART_A5001=x");
    EXPECT_EQ(devices[2].properties.size(), 3u);
    fs::remove_all(root);
}

// One device under two names (a stable link beside the name it leads to) is
// one port: --port auto would otherwise find "more than one port" answer,
// and --port all would run two updates on one instrument.
TEST(PortListOnTheSystem, OneDeviceUnderTwoNamesIsListedOnce)
{
    // `again` links to `byId`, which links to the first pty's slave. Both links therefore reach a
    // port already listed, while `other` is a separate device.
    FakeSource none;
    ScopedTtyDeviceSource useSource(&none);
    PtyPair pty;
    PtyPair other;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(other.Ok());
    const fs::path dir = fs::temp_directory_path() / ("orvaport-byid" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path byId = dir / "usb-Corvane_Tallix-if00";
    const fs::path again = dir / "again";
    fs::create_symlink(pty.SlavePath(), byId);
    fs::create_symlink(byId, again);
    {
        ScopedEnv extras("ORVABSL_EXTRA_PORTS",
                         pty.SlavePath() + ":" + byId.string() + ":" + other.SlavePath() + ":" + again.string());
        TempLog log;
        OrvaSerial lister(log.get());
        CommPortEntry entries[16];
        unsigned count = 16;
        // The two links are dropped and the log names `byId` as a port listed already. The first
        // name given for a device is the one kept.
        ASSERT_EQ(lister.CommPortEnum(entries, &count, false), 2);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(entries[0].portName, pty.SlavePath());
        EXPECT_EQ(entries[1].portName, other.SlavePath());
        EXPECT_TRUE(log.Has("\"" + byId.string() + "\" opens a port listed already; skipped"));
    }
    {
        // The link alone is listed under its own name.
        ScopedEnv extras("ORVABSL_EXTRA_PORTS", byId.string());
        // With no earlier entry for the device, the link is kept under its own name and is not
        // replaced by its target.
        OrvaSerial lister(nullptr);
        CommPortEntry entries[16];
        unsigned count = 16;
        ASSERT_EQ(lister.CommPortEnum(entries, &count, false), 1);
        EXPECT_EQ(entries[0].portName, byId.string());
    }
    fs::remove_all(dir);
}
