// libFuzzer target for orvabsl's command-line parser: the input, cut at
// each NUL, is the argument list of a command; the first byte picks the
// command (update, settings restore, info, ports). Whatever the arguments,
// the parser must take them or say why in one line; every value it hands
// out must be one of the arguments (or its end, after "=" or a short
// option's letter), the last given being the one Get hands out; the
// serial-number check must refuse exactly the values with a control
// character; and every value shown escaped, and every error object printed
// for --json, must be one line without any control character.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "DisplayChecks.h"
#include "FuzzSupport.h"
#include "cli/CliCommands.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "device/CommandValue.h"
#include "log/DisplayText.h"

namespace {

const std::vector<std::string> kCommands[] = {{"update"}, {"settings", "restore"}, {"info"}, {"ports"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const std::vector<std::string>& command = kCommands[data[0] % (sizeof kCommands / sizeof *kCommands)];
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    words.push_back(current);
    if (words.size() > 64) return 0;
    std::vector<std::string> line = {"orvabsl"};
    line.insert(line.end(), command.begin(), command.end());
    line.insert(line.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : line) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(line.size());

    const std::unique_ptr<CLI::App> parser = CliBuildParser();
    try {
        parser->parse(argc, argv.data());
    } catch (const CLI::CallForHelp&) {
        Check(std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.rfind("-", 0) == 0; }));
        return 0;
    } catch (const CLI::ParseError& error) {
        const std::string message = CliParseErrorText(error, *parser);
        Check(!message.empty());
        const nlohmann::ordered_json object = CliJsonError(-11, message, {{"usage", true}});
        const std::string json = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        Check(json.find('\n') == std::string::npos && json.find('\r') == std::string::npos);
        CheckNothingHiddenShown(EscapeControls(message));
        return 0;
    }
    const CliArgs args = CliArgs::From(CliParsedCommand(*parser));
    if (args.Has("--json")) Check(CliJsonWanted(argc, argv.data()));
    for (const char* option : {"--port", "--file", "--new-sn", "--log", "--result-fd"}) {
        if (!args.Has(option)) continue;
        const std::vector<std::string> all = args.GetAll(option);
        // The last value given is the one Get hands out, and every value is
        // an argument as given or the end of one ("--port=X", "-pX").
        Check(!all.empty() && args.Get(option) == all.back());
        for (const std::string& value : all) {
            const bool given = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
                return w.size() >= value.size() && w.compare(w.size() - value.size(), value.size(), value) == 0;
            });
            Check(given);
            Check(CommandValueProblem(option, value).empty() == (FirstControlCharacter(value) == std::string::npos));
            CheckNothingHiddenShown(EscapeControls(value));
        }
    }
    return 0;
}
