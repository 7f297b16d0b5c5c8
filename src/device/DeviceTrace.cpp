// The trace view of the device command protocol: secrets masked.
#include "device/DeviceTrace.h"

#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"

namespace {

// The commands that carry a secret value out.
constexpr std::string_view kSecretSettings[] = {"set -passwd", "set -authkey"};
// The commands whose answer is a secret value.
constexpr std::string_view kSecretQueries[] = {"get -passwd", "get -authkey", "get -teakey"};

// The '>' prompt counts as a line end, so MaskSecretAnswer keeps prompts as separators instead of
// masking them.
bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n' || c == '>';
}

// The command without its line end: "get -passwd".
std::string_view CommandWord(std::string_view command)
{
    // Everything from the first CR or LF on is dropped, so "get -passwd\r" compares as "get
    // -passwd".
    const std::size_t end = command.find_first_of("\r\n");
    return end == std::string_view::npos ? command : command.substr(0, end);
}

}  // namespace

// Only an exact match of the whole command word counts; "get -passwd x" would not.
bool AsksForSecret(std::string_view command)
{
    const std::string_view word = CommandWord(command);
    for (const std::string_view query : kSecretQueries)
        if (word == query) return true;
    return false;
}

std::string MaskSecretsInLine(std::string_view bytes)
{
    std::string shown(bytes);
    for (const std::string_view prefix : kSecretSettings) {
        std::size_t at = 0;
        // Each occurrence of each prefix is masked in turn, so a buffer holding several setting
        // echoes is fully covered.
        while ((at = shown.find(prefix, at)) != std::string::npos) {
            std::size_t value = at + prefix.size();
            // The value follows after one blank and runs to the line's end.
            if (value < shown.size() && shown[value] == ' ') ++value;
            std::size_t end = value;
            while (end < shown.size() && shown[end] != '\r' && shown[end] != '\n')
                ++end;
            // An empty value is left alone, so "set -passwd\r" shows unchanged.
            if (end > value) shown.replace(value, end - value, kSecretShown);
            // The search resumes at the start of the value, past the prefix just handled, so the
            // same occurrence is not found again.
            at = value;
        }
    }
    return shown;
}

// Splits the bytes at line ends and prompts. Each piece is then either masked as a setting echo,
// kept when it is a refusal, a confirmation or the echoed command, or replaced whole by
// kSecretShown.
std::string MaskSecretAnswer(std::string_view bytes, std::string_view command)
{
    const std::string_view echo = CommandWord(command);
    std::string shown;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (IsLineEnd(bytes[i])) {
            shown += bytes[i++];
            continue;
        }
        std::size_t end = i;
        while (end < bytes.size() && !IsLineEnd(bytes[end]))
            ++end;
        const std::string_view piece = bytes.substr(i, end - i);
        bool isSetting = false;
        for (const std::string_view prefix : kSecretSettings)
            if (piece.substr(0, prefix.size()) == prefix) isSetting = true;
        if (isSetting)
            shown += MaskSecretsInLine(piece);
        else if (piece == "ERROR" || piece == "Unsupported" || piece == "?" || piece == "OK" || piece == echo)
            shown += piece;
        else
            shown += kSecretShown;
        i = end;
    }
    return shown;
}

void QUORIN_Protocol::TraceView(SerialTraceEvent event, std::string& bytes, std::string&)
{
    if (event == SerialTraceEvent::Written) {
        // Each written command replaces the remembered query, so only the answer to the latest
        // command is treated as secret.
        traceSecretQuery_ = AsksForSecret(bytes) ? std::string(CommandWord(bytes)) : std::string();
        bytes = MaskSecretsInLine(bytes);
        return;
    }
    // Reads after an ordinary command still get their setting echoes masked.
    bytes = traceSecretQuery_.empty() ? MaskSecretsInLine(bytes) : MaskSecretAnswer(bytes, traceSecretQuery_);
}
