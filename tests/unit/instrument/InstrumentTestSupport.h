#pragma once

// An Orva_protocol under a virtual clock, with its log in a file of its own,
// talking either to the in-process simulated instrument on "ttyS0" or to a
// scripted instrument on "ttyS1" that answers each write through a function
// (for what the simulator does not do: login, records, other kinds' answers).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimInstrument.h"
#include "SimSerialPort.h"
#include "instrument/Orva_protocol.h"
#include "unit/serial/ScriptedSerialPort.h"
#include "serial/Timing.h"
#include "support/TempLogFile.h"

// The instrument on a scripted line.
struct ScriptedInstrument {
    struct Write {
        std::uint32_t at;
        std::string bytes;
    };
    std::shared_ptr<ScriptedLine> line = std::make_shared<ScriptedLine>();
    // What the instrument sends back for one write; empty: nothing.
    std::function<std::string(const std::string&)> answer;
    unsigned answerDelayMs = 5;
    std::vector<Write> writes;

    // The writes' bytes, in order.
    std::vector<std::string> Written() const
    {
        std::vector<std::string> bytes;
        for (const Write& w : writes)
            bytes.push_back(w.bytes);
        return bytes;
    }
    int CountWritten(const std::string& bytes) const
    {
        int n = 0;
        for (const Write& w : writes)
            if (w.bytes == bytes) ++n;
        return n;
    }
};

// An answer of the command language: "\r" + text + "\r\n>".
inline std::string Answer(const std::string& text)
{
    return "\r" + text + "\r\n>";
}

// Answers commands from a table; any other write gets no answer.
inline std::function<std::string(const std::string&)> AnswerTable(std::map<std::string, std::string> table)
{
    return [table = std::move(table)](const std::string& write) {
        const auto it = table.find(write);
        return it == table.end() ? std::string() : it->second;
    };
}

class AnsweringPort : public ScriptedSerialPort {
public:
    explicit AnsweringPort(ScriptedInstrument* instrument) : ScriptedSerialPort(instrument->line, 9), inst_(instrument)
    {
    }
    int Write(const void* bytes, unsigned count) override
    {
        const int n = ScriptedSerialPort::Write(bytes, count);
        if (n <= 0) return n;
        const std::string written(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
        inst_->writes.push_back({MsTick(), written});
        if (inst_->answer) {
            const std::string reply = inst_->answer(written);
            if (!reply.empty()) inst_->line->Arrive(reply, inst_->answerDelayMs);
        }
        return n;
    }

private:
    ScriptedInstrument* inst_;
};

// "ttyS0" is the simulator, "ttyS1" the scripted instrument; other names do
// not exist.
class InstrumentPortProvider : public SerialPortProvider {
public:
    InstrumentPortProvider(SimPortProvider* sim, ScriptedInstrument* scripted) : sim_(sim), scripted_(scripted) {}
    std::unique_ptr<SerialPort> Create(const std::string& portName) override
    {
        ++creates;
        if (portName == "ttyS1") return std::make_unique<AnsweringPort>(scripted_);
        return sim_->Create(portName);
    }
    int creates = 0;

private:
    SimPortProvider* sim_;
    ScriptedInstrument* scripted_;
};

class InstrumentTest : public ::testing::Test {
protected:
    static constexpr const char* kSimPort = "ttyS0";
    static constexpr const char* kScriptedPort = "ttyS1";

    InstrumentTest()
    {
        simProvider_.Attach(kSimPort, &sim_);
        sim_.trace = [this](const std::string& line) { simTrace_.push_back(line); };
        op_ = std::make_unique<Orva_protocol>(log_.get());
    }

    // Connects to the simulator made as the given kind and version text.
    int ConnectSim(InstrumentInfo* info)
    {
        return op_->OPConnect(kSimPort, 2, 3, info);
    }
    // Connects to the scripted instrument, which tells versionText on
    // "get -ver" and then answers with the table given (or nothing).
    int ConnectScripted(const std::string& versionText, InstrumentInfo* info,
                        std::function<std::string(const std::string&)> then = {})
    {
        scripted_.answer = [versionText, then](const std::string& write) {
            if (write == "get -ver\r") return Answer(versionText);
            return then ? then(write) : std::string();
        };
        const int r = op_->OPConnect(kScriptedPort, 2, 3, info);
        scripted_.writes.clear();
        if (then) scripted_.answer = then;
        return r;
    }

    // How many times the host wrote exactly these bytes to the simulator.
    int SimSent(const std::string& bytes) const
    {
        const std::string wanted = "host sent \"" + SimPrintable(bytes) + "\"";
        int n = 0;
        for (const std::string& line : simTrace_)
            if (line == wanted) ++n;
        return n;
    }

    bool Logged(const std::string& message) const { return log_.Has("Orva_protocol: " + message); }
    std::string LogText() const { return log_.Text(); }

    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
    SimPortProvider simProvider_;
    ScriptedInstrument scripted_;
    InstrumentPortProvider provider_{&simProvider_, &scripted_};
    ScopedSerialPortProvider useProvider_{&provider_};
    TempLogFile log_{"orva-instrument-test-", 30};
    std::vector<std::string> simTrace_;
    std::unique_ptr<Orva_protocol> op_;
};
