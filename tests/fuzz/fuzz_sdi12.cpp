// libFuzzer target for the SDI-12 answer handling: the first byte is the
// sensor's type and the second its version's low byte (for the
// calibration rules that depend on them); the rest is an answer as the
// sensor bus receives it (a terminated text), given to every parser of
// SDI12Parse. Whatever the answer, the parsers write only within the sizes
// they are given, terminate what they copy, and the in-place rewrite of a
// calibration keeps its length.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "sensorbus/SDI12Parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::uint8_t type = data[0];
    const std::uint32_t version = data[1] * 3u;
    data += 2;
    size -= 2;
    if (size > kAnswerMax) size = kAnswerMax;
    FuzzText answer(data, size);

    char address = 0;
    Guarded<37> identification;
    std::uint32_t sensorVersion = 12345;
    SDIParseIdentification(answer.get(), &address, identification.text, sizeof identification.text, &sensorVersion);
    CheckTerminated(identification.text);
    identification.CheckGuard();
    Check(sensorVersion <= 999);
    SDITypeFromIdentification(identification.text);

    std::uint8_t parsedType = 0;
    SDIParseSensorType(answer.get(), &parsedType);

    Guarded<65> text;
    const unsigned length = SDIAnswerText(answer.get(), text.text, sizeof text.text);
    Check(length < sizeof text.text && std::strlen(text.text) == length);
    text.CheckGuard();
    SDIAnswerIsBare(answer.get());

    bool defaulted = false;
    const char* kept = SDICalibration2Answer(type, version, answer.get(), &defaulted);
    Check(kept != nullptr);
    Check(defaulted || kept == answer.get());
    SDIReadsCalibration2(type);
    SDIWritesCalibration2(type);
    SDIHasCalibration3(type);
    SDIHasNoCalibration(type);
    const bool converts = SDIConvertsOldCalibration(type, version);

    Guarded<513> converted;
    const unsigned convertedLength = SDIConvertCalibrationText(answer.get(), converted.text, sizeof converted.text);
    Check(convertedLength < sizeof converted.text && std::strlen(converted.text) == convertedLength);
    converted.CheckGuard();
    (void)converts;

    // The rewrite of "-1" into "+0" changes characters, never the length.
    const std::size_t before = std::strlen(answer.get());
    SDIRemoveMinusOne(answer.get());
    Check(std::strlen(answer.get()) == before);
    return 0;
}
