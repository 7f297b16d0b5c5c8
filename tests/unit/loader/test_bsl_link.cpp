// The loader link: one frame and its answer, starting the loader, looking
// for one, connecting and closing; against the simulated instrument.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "BSLTestSupport.h"

namespace {

// A port that answers what is written to it through a function, for the
// replies no simulated instrument gives.
class ReactivePort : public SerialPort {
public:
    using Responder = std::function<std::string(const std::string& written)>;
    // Each Write appends the responder's reply to pending_, and Read hands those bytes back in
    // order, so a test scripts the instrument's side one write at a time.
    explicit ReactivePort(Responder respond) : respond_(std::move(respond)) {}
    int Open(const std::string&) override { return 0; }
    // Sets the step to None and succeeds, so the host is told no further configuration step is
    // needed.
    int Configure(int, ConfigureStep* step) override
    {
        *step = ConfigureStep::None;
        return 0;
    }
    int SetBaud(int) override { return 0; }
    // With nothing pending it sleeps 100 ms on the current clock and returns 0, so a host waiting
    // for an answer moves virtual time on rather than spinning. Otherwise it copies at most
    // capacity bytes and drops them from the front: with "OK" pending and a capacity of 1, one
    // read gives 'O' and the next gives 'K'.
    int Read(void* buffer, unsigned capacity) override
    {
        if (pending_.empty()) {
            CurrentClock().SleepMs(100);
            return 0;
        }
        const unsigned n = std::min<unsigned>(capacity, static_cast<unsigned>(pending_.size()));
        std::memcpy(buffer, pending_.data(), n);
        pending_.erase(0, n);
        return static_cast<int>(n);
    }
    // The whole block goes to the responder as one string, so responders can compare complete
    // writes such as "boot KRAB\r". Every byte is reported as written.
    int Write(const void* bytes, unsigned count) override
    {
        pending_ += respond_(std::string(static_cast<const char*>(bytes), count));
        return static_cast<int>(count);
    }
    // Dropping queued replies here means a purge by the host discards any answer that has not been
    // read yet.
    int PurgeInput() override
    {
        pending_.clear();
        return 0;
    }
    int SetDtr(bool) override { return 0; }
    int Close() override { return 0; }
    int Handle() const override { return 5; }

private:
    Responder respond_;
    // Replies that are not yet read, kept in the order of the writes that caused them.
    std::string pending_;
};

// Each Create returns a fresh ReactivePort that holds its own copy of the responder. created
// counts the calls, so a test can show that no port was ever made.
class ReactiveProvider : public SerialPortProvider {
public:
    explicit ReactiveProvider(ReactivePort::Responder respond) : respond_(std::move(respond)) {}
    std::unique_ptr<SerialPort> Create(const std::string&) override
    {
        ++created;
        return std::make_unique<ReactivePort>(respond_);
    }
    int created = 0;

private:
    ReactivePort::Responder respond_;
};

class BSLLinkTest : public BSLHostTest {
protected:
    // Opens kPort at 9600 and sets the link options with progress off and the given tries. A
    // failing ASSERT here ends only this helper, not the calling test.
    void OpenAt9600(unsigned tries)
    {
        ASSERT_EQ(host_.OSOpen(kPort, 9600), 1);
        host_.SetLinkOptions(false, tries);
    }
    // A zeroed answer buffer of kBSLAnswerSize, shared by the tests that expect a readable answer.
    char answer_[kBSLAnswerSize] = {};
    // Receives the milliseconds a command took.
    long elapsed_ = 0;
};

}  // namespace

// --- BSLCommand ---

TEST_F(BSLLinkTest, ACommandNeedsAnOpenLinkAndSoundArguments)
{
    char answer[kBSLAnswerSize];
    const std::uint32_t one = 0x2100;
    // Before any connection the link is not open, so both commands give -21, the same code as
    // silence, and nothing reaches the port.
    EXPECT_EQ(host_.BSLCommand('g', static_cast<const char*>(nullptr), 0, '\r', answer, sizeof answer, &elapsed_), -21);
    EXPECT_EQ(host_.BSLCommand('X', &one, 1, '\r', answer, sizeof answer, &elapsed_, true), -21);
    EXPECT_EQ(hostSent_, "");

    // ForgetSent clears the record after Connect, so the final check sees only what the refused
    // calls below might send.
    ASSERT_GT(Connect(), 0);
    ForgetSent();
    // Each buffer is one element past its limit, so the over-long calls below read only memory
    // they own.
    const std::string tooLong(kBSLMaxText + 1, '0');
    const std::vector<std::uint32_t> numbers(kBSLMaxNumbers + 1, 0);
    // Each lambda captures by reference and runs only inside the loop below, while host_ and the
    // buffers are still alive.
    struct Case {
        const char* what;
        int result;
        std::function<int()> call;
    };
    // -10 marks an absent buffer or text, and -11 marks an argument past a limit. In the "W
    // without text" case the answer size of 21 is far from the limit, so the refusal comes from
    // the missing text.
    const Case cases[] = {
        {"513 characters", -11,
         [&] { return host_.BSLCommand('W', tooLong.data(), 513, '\r', answer, sizeof answer, &elapsed_); }},
        {"no answer buffer", -10, [&] { return host_.BSLCommand('W', "0000", 4, '\r', nullptr, 0, &elapsed_); }},
        {"W without text", -10,
         [&] { return host_.BSLCommand('W', static_cast<const char*>(nullptr), 0, '\r', answer, 21, &elapsed_); }},
        {"129 numbers", -11,
         [&] { return host_.BSLCommand('V', numbers.data(), 129, '+', answer, sizeof answer, &elapsed_, false); }},
        // 128 five-digit numbers would make a frame of 640 characters.
        {"128 five-digit numbers", -11,
         [&] { return host_.BSLCommand('V', numbers.data(), 128, '+', answer, sizeof answer, &elapsed_, true); }},
        {"a number wider than four digits", -11,
         [&] {
             // 0x10000 needs five hex digits, and with the last flag false the numbers travel as
             // four digits, so the call is refused.
             const std::uint32_t wide = 0x10000;
             return host_.BSLCommand('X', &wide, 1, '\r', answer, sizeof answer, &elapsed_, false);
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(hostSent_, "") << "nothing may be sent for a refused argument";
}

TEST_F(BSLLinkTest, AnAcknowledgedCommandReturnsTheAnswerLength)
{
    ASSERT_EQ(Connect(), 12);
    ForgetSent();
    // The answer keeps the loader's whole reply, from the leading '+' to the carriage return, and
    // the result is its length without the NUL: "+12+\r" gives 5.
    EXPECT_EQ(host_.BSLCommand('g', static_cast<const char*>(nullptr), 0, '\r', answer_, sizeof answer_, &elapsed_), 5);
    EXPECT_STREQ(answer_, "+12+\r");
    const std::uint32_t address = 0x2100;
    // In four-digit mode the address 0x2100 travels as "2100". The short acknowledgement "+\r"
    // gives 2.
    EXPECT_EQ(host_.BSLCommand('X', &address, 1, '\r', answer_, sizeof answer_, &elapsed_, false), 2);
    EXPECT_STREQ(answer_, "+\r");
    // LoaderLines lists the frames as the loader heard them, without the carriage return.
    // hostSent_ shows the same bytes with the carriage return written out as "\r".
    EXPECT_EQ(LoaderLines(), (std::vector<std::string>{"g.0095", "X2100.0149"}));
    EXPECT_EQ(hostSent_, "g.0095\\rX2100.0149\\r");
    // The last frame reached the loader at 57600, the rate the connection switched to.
    EXPECT_EQ(sim_.Model<SimLoaderModel>().journal.back().baud, 57600);
}

TEST_F(BSLLinkTest, ARefusedCommandGivesMinusOne)
{
    // Only the first '@' frame is refused.
    sim_.Config().loader.refuseLetter = '@';
    sim_.Config().loader.refuseNth = 1;
    ASSERT_GT(Connect(), 0);
    EXPECT_EQ(host_.BSLCommand('@', "02600", 5, '\r', answer_, sizeof answer_, &elapsed_), -1);
    EXPECT_STREQ(answer_, "-\r");
    // A frame the loader cannot read is refused as well.
    EXPECT_EQ(host_.BSLCommand('@', "026", 3, '\r', answer_, sizeof answer_, &elapsed_), -1);
    // After the single refusal is used up, the same frame is acknowledged. This shows that the -1
    // for "026" came from the short frame itself.
    EXPECT_EQ(host_.BSLCommand('@', "02600", 5, '\r', answer_, sizeof answer_, &elapsed_), 2);
}

TEST_F(BSLLinkTest, SilenceForASecondGivesMinus21)
{
    sim_.Config().loader.pullCableAfter = 1;  // the "g" of the connection
    ASSERT_GT(Connect(), 0);
    const std::uint32_t start = clock_.NowMs();
    // The answer is cleared to an empty string, and elapsed_ follows the same virtual clock as
    // clock_, so the wait of at least a second can be measured exactly.
    EXPECT_EQ(host_.BSLCommand('@', "02600", 5, '\r', answer_, sizeof answer_, &elapsed_), -21);
    EXPECT_STREQ(answer_, "");
    EXPECT_GE(elapsed_, 1000);
    EXPECT_EQ(static_cast<std::uint32_t>(elapsed_), clock_.NowMs() - start);
}

TEST_F(BSLLinkTest, TheAnswerStaysInsideItsBuffer)
{
    ASSERT_GT(Connect(), 0);
    // guard follows small in the struct, so any write past small's four bytes would show up as a
    // changed '#'.
    struct {
        char small[4] = {'x', 'x', 'x', 'x'};
        char guard[4] = {'#', '#', '#', '#'};
    } buffers;
    // "+12+\r" does not fit: three characters and the NUL.
    EXPECT_EQ(host_.BSLCommand('g', static_cast<const char*>(nullptr), 0, '\r', buffers.small, 4, &elapsed_), 3);
    // The result counts the characters kept, 3, and not the reply's 5.
    EXPECT_STREQ(buffers.small, "+12");
    EXPECT_EQ(std::string(buffers.guard, 4), "####");
}

// --- BSLInvocation ---

TEST_F(BSLLinkTest, InvocationBranchesAgainstTheSimulatedInstrument)
{
    // One row per branch. boots and prompts count writes taken from the simulator's trace, and
    // logLine is the only host line expected in the log.
    struct Case {
        const char* name;
        std::function<void(SimConfig&)> setup;
        unsigned tries;
        int result;
        int boots;    // "boot KRAB" sent
        int prompts;  // carriage returns sent alone in phase 2
        bool connected;
        const char* logLine;
    };
    // For example, "the firmware refuses" with 3 tries sends "boot KRAB" three times, and "nothing
    // answers" with 2 tries sends it twice. "no prompt from the loader" sends it once, then a lone
    // carriage return once per try. With 0 tries the call gives -22 and sends nothing.
    const Case cases[] = {
        {"the loader starts", [](SimConfig&) {}, 3, 1, 1, 1, true, "BSLInvocation successful (1 tries)"},
        {"a loader waits already", [](SimConfig& c) { c.start = SimStart::LoaderWaiting; }, 3, 1, 1, 1, true,
         "BSLInvocation successful (1 tries)"},
        {"a loader is connected already", [](SimConfig& c) { c.start = SimStart::LoaderConnected; }, 3, 1, 1, 0, true,
         "BSLInvocation found the OrvaBSL already active"},
        {"no loader in the instrument", [](SimConfig& c) { c.loader.boot = SimLoaderConfig::Boot::Missing; }, 3, -112,
         1, 0, false, "BSLInvocation failed with error -112"},
        {"the firmware refuses", [](SimConfig& c) { c.loader.boot = SimLoaderConfig::Boot::Error; }, 3, -110, 3, 0,
         false, "BSLInvocation failed with error -110"},
        {"nothing answers", [](SimConfig& c) { c.faults.silent = true; }, 2, -112, 2, 0, false,
         "BSLInvocation failed with error -112"},
        {"no prompt from the loader", [](SimConfig& c) { c.loader.boot = SimLoaderConfig::Boot::Dead; }, 3, -112, 1, 3,
         false, "BSLInvocation failed with error -112"},
        {"no tries", [](SimConfig&) {}, 0, -22, 0, 0, false, "BSLInvocation failed with error -22"},
    };
    // Each case builds its own instrument, provider, log and host, and installs the provider only
    // for the iteration's scope, so no state carries over between cases.
    for (const Case& c : cases) {
        SimConfig config;
        c.setup(config);
        SimInstrument sim(config);
        std::string sent;
        // Only lines that begin with `host sent "` are kept. substr(11, size - 12) drops that
        // 11-character prefix and the closing quote, and '|' closes each write.
        sim.trace = [&sent](const std::string& line) {
            if (line.rfind("host sent \"", 0) == 0) sent += line.substr(11, line.size() - 12) + "|";
        };
        SimPortProvider provider;
        provider.Attach(kPort, &sim);
        ScopedSerialPortProvider use(&provider);
        BSLTempLog log;
        OrvaBSLHost host(log.get());
        ASSERT_EQ(host.OSOpen(kPort, 9600), 1);
        host.SetLinkOptions(false, c.tries);

        EXPECT_EQ(host.BSLInvocation(57600), c.result) << c.name;
        int boots = 0, prompts = 0;
        // The first match needs a whole "boot KRAB\r" write. Each later match starts one character
        // after the previous one.
        for (std::size_t at = sent.find("boot KRAB\\r|"); at != std::string::npos; at = sent.find("boot KRAB", at + 1))
            ++boots;
        // A lone carriage return shows as "|\r|" between two writes. Searching again from at + 1
        // also finds neighbours that share a '|', so "|\r|\r|" counts twice.
        for (std::size_t at = sent.find("|\\r|"); at != std::string::npos; at = sent.find("|\\r|", at + 1))
            ++prompts;
        // A lone carriage return as the very first write has no '|' before it, so it is counted
        // here.
        if (sent.rfind("\\r|", 0) == 0) ++prompts;
        EXPECT_EQ(boots, c.boots) << c.name << ": " << sent;
        EXPECT_EQ(prompts, c.prompts) << c.name << ": " << sent;
        EXPECT_EQ(sim.Model<SimLoaderModel>().connected, c.connected) << c.name;
        // A "P" write is expected exactly when the loader ends up connected after a prompt. A
        // loader that was already connected gets none.
        EXPECT_EQ(sent.find("P|") != std::string::npos, c.connected && c.prompts > 0) << c.name << ": " << sent;
        const std::vector<std::string> lines = log.HostLines();
        EXPECT_EQ(lines, std::vector<std::string>{c.logLine}) << c.name;
        // Phase 2 and what follows speak at the loader's rate, including
        // with a loader found connected already.
        if (c.result > 0) {
            EXPECT_EQ(sim.HostBaud(), 57600) << c.name;
        }
    }
}

TEST_F(BSLLinkTest, InvocationBranchesOnlyAPortCanShow)
{
    struct Case {
        const char* name;
        // The int is a per-case counter of boot commands. It lets a reply change between tries.
        std::function<std::string(const std::string&, int&)> reply;  // the counter counts boot commands
        int result;
        bool phase2;
    };
    // None of these replies comes from the simulated instrument. They are an acknowledgement
    // without a connection (-110), an unknown reply that still leads to phase 2, a refusal that an
    // unknown reply does not undo, and a prompt preceded by another character (-112).
    const Case cases[] = {
        {"a prompt, but no connection",
         [](const std::string& w, int&) { return w == "boot KRAB\r" ? "OK"
                                                 : w == "\r"        ? "$"
                                                                    : "x"; }, -110, true},
        {"an unknown reply on the first try starts phase 2",
         [](const std::string& w, int&) { return w == "boot KRAB\r" ? "hm"
                                                 : w == "\r"        ? "$"
                                                                    : "#"; }, 1, true},
        {"an unknown reply after a refusal keeps the refusal",
         [](const std::string& w, int& boots) {
             // Only the first boot command is refused. Every later one gets the unknown reply
             // "hm".
             if (w == "boot KRAB\r") return ++boots == 1 ? "ERROR" : "hm";
             return w == "\r" ? "$" : "#";
         },
         -110, false},
        {"the prompt must come first",
         [](const std::string& w, int&) { return w == "boot KRAB\r" ? "OK"
                                                 : w == "\r"        ? "x$"
                                                                    : "#"; }, -112, true},
    };
    for (const Case& c : cases) {
        int boots = 0;
        std::vector<std::string> writes;
        // Captures the case and its counter by reference. Both outlive the host, which is made and
        // dropped inside this iteration.
        ReactiveProvider provider([&](const std::string& w) {
            writes.push_back(w);
            return c.reply(w, boots);
        });
        ScopedSerialPortProvider use(&provider);
        BSLTempLog log;
        OrvaBSLHost host(log.get());
        ASSERT_EQ(host.OSOpen(kPort, 9600), 1);
        host.SetLinkOptions(false, 3);
        EXPECT_EQ(host.BSLInvocation(57600), c.result) << c.name;
        // Phase 2 is recognised by any write that is a lone carriage return.
        const bool phase2 = std::find(writes.begin(), writes.end(), "\r") != writes.end();
        EXPECT_EQ(phase2, c.phase2) << c.name;
    }
}

TEST_F(BSLLinkTest, AWriteFailureEndsTheInvocationWithItsCode)
{
    // The channel was opened and closed: its writes fail.
    ASSERT_EQ(host_.OSOpen(kPort, 9600), 1);
    host_.SetLinkOptions(false, 3);
    host_.OSClose();
    // The stored tries are 3, yet the write error ends the call at once with its own code.
    EXPECT_EQ(host_.BSLInvocation(57600), -21);
    EXPECT_TRUE(log_.Has("BSLInvocation failed with error -21"));
}

// --- BSLCheck ---

TEST_F(BSLLinkTest, CheckFindsALoaderWaitingOrActiveAndLeavesThePortOpen)
{
    struct Case {
        SimStart start;
        int result;
        const char* logLine;
    };
    // A waiting loader gives -81 and an active one gives -80. Both are findings, not failures: the
    // link stays open at 57600 and BSLClose returns 1.
    for (const Case& c : {Case{SimStart::LoaderWaiting, -81, "BSLCheck found the OrvaBSL waiting for a connection"},
                          Case{SimStart::LoaderConnected, -80, "BSLCheck found the OrvaBSL already active"}}) {
        SimConfig config;
        config.start = c.start;
        SimInstrument sim(config);
        SimPortProvider provider;
        provider.Attach(kPort, &sim);
        ScopedSerialPortProvider use(&provider);
        BSLTempLog log;
        OrvaBSLHost host(log.get());
        EXPECT_EQ(host.BSLCheck(kPort, 57600), c.result);
        EXPECT_TRUE(host.LinkOpen());
        EXPECT_TRUE(sim.HostConnected());
        EXPECT_EQ(sim.HostBaud(), 57600);
        EXPECT_EQ(log.HostLines(), std::vector<std::string>{c.logLine});
        EXPECT_EQ(host.BSLClose(), 1);
        EXPECT_FALSE(sim.HostConnected());
    }
}

TEST_F(BSLLinkTest, CheckWithSilenceGivesMinus21AndLogsOnlyVerbosely)
{
    sim_.Config().faults.silent = true;
    // This log is made with 10. The test expects it to record no host line, while the fixture's
    // log records the missing response.
    BSLTempLog milestones(10);
    {
        OrvaBSLHost quiet(milestones.get());
        EXPECT_EQ(quiet.BSLCheck(kPort, 57600), -21);
        quiet.BSLClose();
    }
    EXPECT_EQ(milestones.HostLines(), std::vector<std::string>{});
    ForgetSent();
    const std::uint32_t start = clock_.NowMs();
    EXPECT_EQ(host_.BSLCheck(kPort, 57600), -21);
    EXPECT_GE(clock_.NowMs() - start, 1200u);  // the pause after opening and the wait for the prompt
    EXPECT_EQ(log_.HostLines(), std::vector<std::string>{"BSLCheck didn't get a response from the OrvaBSL"});
    // Exactly one carriage return is sent, so BSLCheck prompts once and does not retry.
    EXPECT_EQ(SentCount("\\r"), 1);
}

TEST_F(BSLLinkTest, CheckOnAnOpenLinkChangesTheRateOnly)
{
    SimConfig config;
    config.start = SimStart::LoaderConnected;
    SimInstrument loaderLeft(config);
    // A second instrument now answers on kPort. Its loader starts connected.
    provider_.Attach(kPort, &loaderLeft);
    ASSERT_EQ(host_.BSLCheck(kPort, 9600), -80);
    // The first check leaves the rate at 9600. The second changes only the rate, and each time the
    // loader reports -80.
    EXPECT_EQ(loaderLeft.HostBaud(), 9600);
    EXPECT_EQ(host_.BSLCheck(kPort, 57600), -80);
    EXPECT_EQ(loaderLeft.HostBaud(), 57600);
    host_.BSLClose();  // before the instrument goes
}

TEST_F(BSLLinkTest, CheckReportsAPortThatCannotBeOpened)
{
    provider_.SetHeldElsewhere(kPort, true);
    const std::uint32_t start = MsTick();
    // The port's own code, -5, is returned only after at least kPortWaitMs of waiting.
    EXPECT_EQ(host_.BSLCheck(kPort, 57600), -5);
    EXPECT_GE(MsTick() - start, OrvaBSLHost::kPortWaitMs);
    EXPECT_FALSE(host_.LinkOpen());
    EXPECT_TRUE(log_.Has("BSLCheck received error while opening serial port (-5)"));
}

// --- BSLConnect and BSLClose ---

TEST_F(BSLLinkTest, ConnectWithoutAPortNameTouchesNoPort)
{
    ReactiveProvider counting([](const std::string&) { return std::string(); });
    ScopedSerialPortProvider use(&counting);
    // An empty name and a null name are both refused with -10 before any port is created, and
    // nothing is logged.
    EXPECT_EQ(host_.BSLConnect("", 57600, true, 3), -10);
    EXPECT_EQ(host_.BSLConnect(nullptr, 57600, true, 3), -10);
    EXPECT_EQ(counting.created, 0);
    EXPECT_FALSE(host_.LinkOpen());
    EXPECT_FALSE(host_.IsOpen());
    EXPECT_EQ(log_.HostLines(), std::vector<std::string>{});
}

TEST_F(BSLLinkTest, ConnectStartsTheLoaderAndReadsItsVersion)
{
    sim_.Model<SimLoaderModel>().version = 31;
    // Connect returns the loader's version, and the host keeps it along with the link options.
    EXPECT_EQ(Connect(), 31);
    EXPECT_EQ(host_.LoaderVersion(), 31);
    EXPECT_TRUE(host_.LinkOpen());
    EXPECT_TRUE(host_.ProgressOn());
    EXPECT_EQ(host_.Tries(), 3u);
    EXPECT_EQ(sim_.HostBaud(), 57600);
    // The expected order is "boot KRAB", a lone carriage return as the prompt, "P", and then the
    // "g" frame that reads the version.
    EXPECT_EQ(hostSent_, "boot KRAB\\r\\rPg.0095\\r");
    EXPECT_EQ(log_.HostLines(),
              (std::vector<std::string>{"BSLInvocation successful (1 tries)",
                                        "BSLConnect connected to device running OrvaBSL version 31"}));
    EXPECT_EQ(host_.BSLClose(), 1);
    EXPECT_FALSE(host_.LinkOpen());
    EXPECT_FALSE(sim_.HostConnected());
    // A second close finds nothing open and returns 0.
    EXPECT_EQ(host_.BSLClose(), 0);
}

TEST_F(BSLLinkTest, ConnectFindsALoaderLeftConnectedAndTalksAtItsRate)
{
    SimConfig config;
    config.start = SimStart::LoaderConnected;
    SimInstrument loaderLeft(config);
    provider_.Attach(kPort, &loaderLeft);
    EXPECT_EQ(Connect(), 12);
    const auto& journal = loaderLeft.Model<SimLoaderModel>().journal;
    // Only two lines reach this loader. The "g" comes at 57600, so the host switched rates even
    // though it never sent "P".
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].line, "boot KRAB");  // heard and answered "?"
    EXPECT_EQ(journal[1].line, "g.0095");
    EXPECT_EQ(journal[1].baud, 57600);
    EXPECT_TRUE(log_.Has("BSLInvocation found the OrvaBSL already active"));
    host_.BSLClose();  // before the instrument goes
}

TEST_F(BSLLinkTest, ConnectFailuresCloseThePort)
{
    struct Case {
        const char* name;
        std::function<void(SimConfig&)> setup;
        int result;
    };
    const Case cases[] = {
        {"no loader", [](SimConfig& c) { c.loader.boot = SimLoaderConfig::Boot::Missing; }, -112},
        {"the firmware refuses", [](SimConfig& c) { c.loader.boot = SimLoaderConfig::Boot::Error; }, -110},
        {"the loader never comes", [](SimConfig& c) { c.loader.boot = SimLoaderConfig::Boot::Dead; }, -112},
        {"silence", [](SimConfig& c) { c.faults.silent = true; }, -112},
    };
    // Fresh objects per case: the port must end up closed, and the log line must carry the case's
    // code.
    for (const Case& c : cases) {
        SimConfig config;
        c.setup(config);
        SimInstrument sim(config);
        SimPortProvider provider;
        provider.Attach(kPort, &sim);
        ScopedSerialPortProvider use(&provider);
        BSLTempLog log;
        OrvaBSLHost host(log.get());
        EXPECT_EQ(host.BSLConnect(kPort, 57600, false, 3), c.result) << c.name;
        EXPECT_FALSE(host.LinkOpen()) << c.name;
        EXPECT_FALSE(sim.HostConnected()) << c.name;
        EXPECT_TRUE(log.Has("BSLConnect failed to connect to device (error " + std::to_string(c.result) + ")"))
            << c.name;
    }
}

TEST_F(BSLLinkTest, ConnectReportsAPortThatCannotBeOpened)
{
    // Busy or missing for good: waited for two seconds, then reported with
    // the port's own code, which is no loader fault.
    struct Case {
        const char* name;
        const char* port;
        int result;
        const char* state;
    };
    // A busy port gives -5. A name with nothing attached gives -ENOENT.
    const Case cases[] = {{"busy", kPort, -5, "busy"}, {"missing", "ttyUSB9", -ENOENT, "missing"}};
    // The busy mark applies only to kPort, so "ttyUSB9" stays the missing case.
    provider_.SetHeldElsewhere(kPort, true);
    for (const Case& c : cases) {
        BSLTempLog log;
        OrvaBSLHost host(log.get());
        const std::uint32_t start = MsTick();
        EXPECT_EQ(host.BSLConnect(c.port, 57600, true, 3), c.result) << c.name;
        EXPECT_GE(MsTick() - start, OrvaBSLHost::kPortWaitMs) << c.name;
        EXPECT_FALSE(host.LinkOpen()) << c.name;
        const std::string code = std::to_string(c.result);
        // Two lines per case: one for the start of the wait, with the state and code, and one for
        // the final error.
        EXPECT_EQ(log.HostLines(),
                  (std::vector<std::string>{"BSLConnect found the port " + std::string(c.state) + " (" + code +
                                                ") and waits for it",
                                            "BSLConnect received error while opening serial port (" + code + ")"}))
            << c.name;
    }
}

namespace {

// The pump of a long wait, under the virtual clock: it lets the time pass
// and, once it reaches a moment, runs an event (another program lets the
// port go).
class EventPump : public MessagePump {
public:
    // at is a moment on clock's milliseconds. event runs at most once.
    EventPump(VirtualClock& clock, std::uint32_t at, std::function<void()> event)
        : clock_(clock), at_(at), event_(std::move(event))
    {
    }
    // Instead of sleeping it moves the virtual clock by the full wait. The event runs the first
    // time the clock is at or past at_, then is cleared so it never runs again.
    void WaitForMessages(unsigned ms) override
    {
        clock_.Advance(ms);
        if (event_ && clock_.NowMs() >= at_) {
            event_();
            event_ = nullptr;
        }
    }
    // Nothing is queued under the virtual clock, so dispatch has no work.
    void DispatchMessages() override {}

private:
    VirtualClock& clock_;
    std::uint32_t at_;
    std::function<void()> event_;
};

}  // namespace

TEST_F(BSLLinkTest, ConnectWaitsForAPortTakenInTheGapBetweenTheProtocols)
{
    // Another program opened the port while the updater changed protocols,
    // and lets it go again within the two seconds.
    provider_.SetHeldElsewhere(kPort, true);
    // The port is freed 1500 ms after now, inside the two-second wait, so BSLConnect's wait
    // succeeds.
    EventPump pump(clock_, MsTick() + 1500, [this] { provider_.SetHeldElsewhere(kPort, false); });
    // The pump is installed only for this test's scope.
    ScopedPump usePump(&pump);
    sim_.Model<SimLoaderModel>().version = 31;
    EXPECT_EQ(Connect(), 31);
    EXPECT_TRUE(host_.LinkOpen());
    EXPECT_TRUE(log_.Has("BSLConnect found the port busy (-5) and waits for it"));
    // A wait that ends in time logs its start but no opening error.
    EXPECT_FALSE(log_.Has("BSLConnect received error while opening serial port"));
    host_.BSLClose();
}

TEST_F(BSLLinkTest, ConnectRetriesAVersionQueryThatIsRefused)
{
    // The first "g" is refused, so the version query has to be tried again.
    sim_.Config().loader.refuseLetter = 'g';
    sim_.Config().loader.refuseNth = 1;
    EXPECT_EQ(Connect(), 12);
    // The second try finds the loader connected already.
    EXPECT_EQ(LoaderLinesOf('g').size(), 2u);
    EXPECT_TRUE(log_.Has("BSLInvocation found the OrvaBSL already active"));
}
