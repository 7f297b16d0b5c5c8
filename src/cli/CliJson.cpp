/*
 * Keeps the process-wide --json switch and prints JSON records; the mode is a plain global, set by
 * the caller and read by every printer.
 */
#include "cli/CliJson.h"

#include <cstdio>

namespace {

bool gJsonMode = false;

}  // namespace

bool CliJsonMode()
{
    return gJsonMode;
}

void CliSetJsonMode(bool on)
{
    gJsonMode = on;
}

void CliJsonLine(const nlohmann::ordered_json& object)
{
    // Indent -1 keeps the dump on one line; the replace handler writes invalid UTF-8 as U+FFFD
    // instead of throwing.
    const std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

nlohmann::ordered_json CliJsonTextOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json CliJsonError(int code, const std::string& message, const nlohmann::ordered_json& extra)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["error"] = code;
    object["message"] = message;
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) object[it.key()] = it.value();
    return object;
}
