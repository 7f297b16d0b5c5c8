// libFuzzer target for orvabsl's command-line parser: the input, cut at
// each NUL, is the argument list of a command; the first byte picks the
// option set of one of the commands (update, settings restore, info,
// ports). Whatever the arguments, the parser must say either that they
// are good or why not; every value it hands out must be one of the
// arguments, in their order; the serial-number check must refuse exactly
// the values with a control character; and every value shown escaped, and
// every error object printed for --json, must be one line without any
// control character.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DisplayChecks.h"
#include "FuzzSupport.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "device/CommandValue.h"
#include "log/DisplayText.h"

namespace {

struct OptionSet {
    std::vector<std::string> values;
    std::vector<std::string> flags;
};

const OptionSet kSets[] = {
    {{"--port", "--file", "--new-sn", "--log", "--result-fd"},
     {"--factory", "--keep-data", "--yes", "--per-port-settings", "--json"}},
    {{"--port", "--file", "--new-sn", "--log"}, {"--json"}},
    {{"--port", "--log"}, {"--json"}},
    {{"--log"}, {"--all", "--json"}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const OptionSet& set = kSets[data[0] % (sizeof kSets / sizeof *kSets)];
    std::vector<std::string> words{"command"};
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
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    const CliArgs args(argc, argv.data(), set.values, set.flags);
    Check(args.Ok() == args.Error().empty());
    const bool helpGiven = std::any_of(words.begin() + 1, words.end(),
                                       [](const std::string& w) { return w == "--help" || w == "-h"; });
    if (args.HelpWanted()) Check(helpGiven);
    if (args.Has("--json")) Check(CliJsonWanted(argc, argv.data()));

    for (const std::string& option : set.values) {
        const std::vector<std::string> all = args.GetAll(option);
        if (!args.Has(option)) continue;
        // The last value given is the one Get hands out, and every value is
        // an argument as given, or the part after "=" of one.
        Check(!all.empty() && args.Get(option) == all.back());
        for (const std::string& value : all) {
            const bool given = std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) {
                return w == value || w == option + "=" + value;
            });
            Check(given);
            Check(CommandValueProblem(option, value).empty() == (FirstControlCharacter(value) == std::string::npos));
            const std::string shown = EscapeControls(value);
            CheckNothingHiddenShown(shown);
        }
    }
    if (!args.Ok()) {
        const nlohmann::ordered_json error = CliJsonError(-11, args.Error(), {{"usage", true}});
        const std::string line = error.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        Check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
        CheckNothingHiddenShown(EscapeControls(args.Error()));
    }
    return 0;
}
