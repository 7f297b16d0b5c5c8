#include "SimFirmwareInterpreter.h"
#include "SimLoader.h"
#include "SimProtocol.h"
#include "SimReplay.h"

namespace {

template <class T>
std::unique_ptr<SimProtocol> Make()
{
    return std::make_unique<T>();
}

// The protocol of each program of the instrument. A program without a row
// here is silent.
const SimProtocolEntry kProtocols[] = {
    {SimProgram::Firmware, Make<SimFirmwareInterpreter>},
    {SimProgram::Loader, Make<SimLoaderProtocol>},
    {SimProgram::Replay, Make<SimReplayProtocol>},
};

}  // namespace

std::span<const SimProtocolEntry> SimProtocolTable()
{
    return kProtocols;
}
