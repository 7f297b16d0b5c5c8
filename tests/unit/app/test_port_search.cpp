// The port search of "--port auto" under the virtual clock, against
// simulated instruments on a made-up port list: which port it takes, what it
// says of the others, and that a port it does not take hears nothing but the
// identification and the loader check.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimInstrument.h"
#include "SimSerialPort.h"
#include "app/AppPaths.h"
#include "app/PortSearch.h"
#include "app/UpdaterState.h"
#include "serial/Timing.h"
#include "serial/TtyDeviceSource.h"
#include "support/TempLogFile.h"

namespace {

class ListedPorts : public TtyDeviceSource {
public:
    std::vector<TtyDevice> ListTtyDevices() override
    {
        std::vector<TtyDevice> devices;
        for (const std::string& name : names) {
            TtyDevice device;
            device.name = name;
            devices.push_back(device);
        }
        return devices;
    }
    std::vector<std::string> names;
};

class PortSearchTest : public ::testing::Test {
protected:
    PortSearchTest()
    {
        ::setenv("ORVABSL_EXTRA_PORTS", "", 1);
    }

    // A simulated instrument on a listed port; config.kind 0 makes one that
    // never answers.
    SimInstrument& Add(const std::string& name, SimConfig config)
    {
        const bool silent = config.kind == 0;
        if (silent) {
            config.kind = 14;
            config.faults.silent = true;
        }
        auto sim = std::make_unique<SimInstrument>(config);
        sim->trace = [this, name](const std::string& line) {
            if (line.rfind("host sent ", 0) == 0) sent_[name].push_back(line);
        };
        provider_.Attach(name, sim.get());
        source_.names.push_back(name);
        sims_.push_back(std::move(sim));
        return *sims_.back();
    }
    static SimConfig Kind(int kind)
    {
        SimConfig config;
        config.kind = kind;
        return config;
    }
    // What the host wrote to a port, one trace line a write.
    std::vector<std::string> Sent(const std::string& name) { return sent_[name]; }
    // Only the identification and the loader's carriage return went there.
    void ExpectOnlyAsked(const std::string& name)
    {
        for (const std::string& line : Sent(name))
            EXPECT_TRUE(line == "host sent \"get -ver\\r\"" || line == "host sent \"\\r\"") << name << ": " << line;
    }

    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    ListedPorts source_;
    ScopedTtyDeviceSource useSource_{&source_};
    SimPortProvider provider_;
    ScopedSerialPortProvider useProvider_{&provider_};
    TempLogFile log_{"orva-port-search-", 30};
    std::vector<std::unique_ptr<SimInstrument>> sims_;
    std::map<std::string, std::vector<std::string>> sent_;
};

}  // namespace

TEST_F(PortSearchTest, TakesTheOneReaderBesideASilentPortAndALogger)
{
    Add("ttyUSB0", Kind(0));
    Add("ttyUSB1", Kind(3));
    Add("ttyACM0", Kind(14));

    const PortSearchResult search = SearchInstrumentPort(PortWanted::Reader(), log_.get());
    ASSERT_EQ(search.result, 1) << search.Explanation(PortWanted::Reader());
    EXPECT_EQ(search.port, "ttyACM0");
    ASSERT_EQ(search.answers.size(), 3u);
    // The list's order: the USB adapters before the ACM ports.
    EXPECT_EQ(search.answers[0].port, "ttyUSB0");
    EXPECT_EQ(search.answers[0].what, PortAnswer::What::Silence);
    EXPECT_EQ(search.answers[1].what, PortAnswer::What::Instrument);
    EXPECT_EQ(search.answers[1].kind, KELOX);
    EXPECT_FALSE(search.answers[1].taken);
    EXPECT_EQ(search.answers[2].kind, TALLIX);
    EXPECT_EQ(search.answers[2].versionText, "TX 1.73");
    EXPECT_TRUE(search.answers[2].taken);

    // The silent port was asked its identification, then looked at for a
    // loader; the logger only for its identification.
    EXPECT_FALSE(Sent("ttyUSB0").empty());
    ExpectOnlyAsked("ttyUSB0");
    EXPECT_EQ(Sent("ttyUSB1"), std::vector<std::string>{"host sent \"get -ver\\r\""});
    EXPECT_TRUE(log_.Has("PortSearch: SearchInstrumentPort found a reader on ttyACM0"));
}

TEST_F(PortSearchTest, RefusesTwoReadersAndNamesBoth)
{
    Add("ttyUSB0", Kind(14));
    Add("ttyUSB1", Kind(3));
    Add("ttyUSB2", Kind(14));

    const PortSearchResult search = SearchInstrumentPort(PortWanted::Reader(), log_.get());
    EXPECT_EQ(search.result, kPortSearchSeveralFound);
    EXPECT_TRUE(search.port.empty());
    EXPECT_EQ(search.Explanation(PortWanted::Reader()),
              "more than one port answered as a reader; choose one with --port:\n"
              "  ttyUSB0: Tallix (\"TX 1.73\")\n"
              "  ttyUSB2: Tallix (\"TX 1.73\")");
    ExpectOnlyAsked("ttyUSB1");
}

TEST_F(PortSearchTest, NoneFoundListsWhatEachPortAnswered)
{
    Add("ttyUSB0", Kind(0));
    Add("ttyUSB1", Kind(3));
    Add("ttyUSB2", Kind(14));
    provider_.SetHeldElsewhere("ttyUSB2", true);

    const PortSearchResult search = SearchInstrumentPort(PortWanted::Reader(), log_.get());
    EXPECT_EQ(search.result, kPortSearchNoneFound);
    const std::string text = search.Explanation(PortWanted::Reader());
    EXPECT_EQ(text.rfind("no port answered as a reader:\n  ttyUSB0: silence\n  ttyUSB1: Kelox (\"KELOX 1.73\")\n"
                         "  ttyUSB2: busy (in use by another program)",
                         0),
              0u)
        << text;
    EXPECT_EQ(search.answers[2].what, PortAnswer::What::Busy);
    EXPECT_TRUE(Sent("ttyUSB2").empty());
    EXPECT_TRUE(log_.Has("PortSearch: SearchInstrumentPort: no port answered as a reader"));
}

// What each command looks for: the image's kind for flash, any instrument
// for identify and info, and an instrument left in its loader for all.
TEST_F(PortSearchTest, TakesTheKindWantedOrAWaitingLoader)
{
    Add("ttyUSB0", Kind(14));
    Add("ttyUSB1", Kind(3));

    PortSearchResult search = SearchInstrumentPort(PortWanted::OfKind(KELOX), log_.get());
    EXPECT_EQ(search.result, 1);
    EXPECT_EQ(search.port, "ttyUSB1");

    search = SearchInstrumentPort(PortWanted::AnyInstrument(), log_.get());
    EXPECT_EQ(search.result, kPortSearchSeveralFound);

    SimConfig inLoader = Kind(14);
    inLoader.start = SimStart::LoaderWaiting;
    Add("ttyACM0", inLoader);
    search = SearchInstrumentPort(PortWanted::OfKind(STOMEX), log_.get());
    ASSERT_EQ(search.result, 1) << search.Explanation(PortWanted::OfKind(STOMEX));
    EXPECT_EQ(search.port, "ttyACM0");
    EXPECT_EQ(search.answers[2].what, PortAnswer::What::Loader);
    EXPECT_EQ(search.answers[2].code, kResultLoaderWaiting);
    ExpectOnlyAsked("ttyACM0");
}

TEST_F(PortSearchTest, AnEmptyListFindsNothing)
{
    const PortSearchResult search = SearchInstrumentPort(PortWanted::AnyInstrument(), log_.get());
    EXPECT_EQ(search.result, kPortSearchNoneFound);
    EXPECT_EQ(search.Explanation(PortWanted::AnyInstrument()), "no serial port was found to look for an instrument on");
}

// Any path the system takes is a port name: a stable name under
// /dev/serial/by-id is far longer than the old limit of 64 characters.
TEST(PortName, TakesAnyPathUpToPathMaxAndNoControlCharacter)
{
    const std::string byId = "/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_0001-if00-port0";
    struct Case {
        std::string name;
        int result;
    };
    const Case cases[] = {
        {"ttyUSB0", 0},
        {byId, 0},
        {"/" + std::string(PATH_MAX - 2, 'p'), 0},  // PATH_MAX with its NUL
        {"/" + std::string(PATH_MAX - 1, 'p'), kResultBadArgument},
        {"", kResultMissingArgument},
        {"ttyUSB0\n", kResultBadArgument},
        {"tty\x1b[2JUSB0", kResultBadArgument},
        {"tty\x7fUSB0", kResultBadArgument},
        {"ttyUSB0\t", kResultBadArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPortName(c.name), c.result) << c.name.size() << " characters: " << c.name.substr(0, 40);
}

// The settings file of one port of several: named after the last part of the
// port's path, cut (and told apart by a hash) where the name would be too
// long for a file, with room for the journal's ".state".
TEST(PortName, APortsSettingsFileNameFitsAFileNameAndStaysItsOwn)
{
    UpdaterState state;
    state.appDataFolder = "/data";
    state.instrumentName = "Tallix";
    state.settingsFileTag = "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_0001-if00-port0";
    EXPECT_EQ(SettingsFilePathOf(state),
              "/data/Tallix.usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_0001-if00-port0.settings.txt");

    auto fileName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    state.settingsFileTag = std::string(NAME_MAX - 1, 'a') + "1";
    const std::string one = SettingsFilePathOf(state);
    state.settingsFileTag = std::string(NAME_MAX - 1, 'a') + "2";
    const std::string two = SettingsFilePathOf(state);
    EXPECT_NE(one, two);
    for (const std::string& path : {one, two}) {
        EXPECT_LE(fileName(path + ".state").size(), static_cast<std::size_t>(NAME_MAX)) << path;
        EXPECT_EQ(path.rfind("/data/Tallix.aaaa", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 13), ".settings.txt");
    }
}

// A per-port settings file tells every two ports apart: a port of the
// system by its name, any other path by its name and a hash of the path.
TEST(SettingsTagOfPort, TellsEveryTwoPortsApart)
{
    EXPECT_EQ(SettingsTagOfPort("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(SettingsTagOfPort("ttyS0"), "ttyS0");
    const std::string a = SettingsTagOfPort("/tmp/bench/a/port");
    const std::string b = SettingsTagOfPort("/tmp/bench/b/port");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("port~", 0), 0u) << a;
    EXPECT_EQ(a.size(), std::string("port~").size() + 8);
    EXPECT_NE(SettingsTagOfPort("/dev/serial/by-id/usb-X-port0"), SettingsTagOfPort("/dev/usb-X-port0"));
}
