// The command line of orvabsl: parsed by the parser built from the command
// table, answered with help or a usage error, or handed to the command.
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "base/OrvaResult.h"
#include "cli/CliCommands.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "cli/CliTrace.h"
#include "log/DisplayText.h"
#include "orva_version.h"

namespace {

// The terminal's width for the help (COLUMNS when set, as the shell keeps
// it); the help is cut to 80 columns at most all the same.
int HelpWidth()
{
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    winsize size {};
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kCliHelpWidth;
}

const CLI::App* Named(const CLI::App& root, int count, char** words)
{
    const CLI::App* at = &root;
    for (int i = 0; i < count && at; ++i) {
        const std::vector<const CLI::App*> found =
            at->get_subcommands([word = std::string(words[i])](const CLI::App* sub) { return sub->get_name() == word; });
        at = found.empty() ? nullptr : found.front();
    }
    return at;
}

}  // namespace

int CliMain(int argc, char** argv)
{
    const std::unique_ptr<CLI::App> parser = CliBuildParser();
    if (argc < 2) {
        std::fputs(CliHelpText(*parser, HelpWidth()).c_str(), stdout);
        return 2;
    }
    // "orvabsl help [COMMAND [ACTION]]" is "orvabsl [COMMAND [ACTION]] --help".
    if (std::strcmp(argv[1], "help") == 0) {
        const CLI::App* named = Named(*parser, argc - 2, argv + 2);
        std::fputs(CliHelpText(named ? *named : *parser, HelpWidth()).c_str(), stdout);
        return 0;
    }
    try {
        parser->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(CliHelpText(CliParsedCommand(*parser), HelpWidth()).c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& error) {
        // A usage error is answered in JSON when --json was asked for
        // anywhere, also after the argument that was wrong.
        CliSetJsonMode(CliJsonWanted(argc, argv));
        const CLI::App& command = CliParsedCommand(*parser);
        return CliUsageError(CliCommandPath(command), CliParseErrorText(error, *parser));
    }
    if (parser->get_option("--version")->count() > 0) {
        std::printf("orvabsl %s\n", ORVABSL_FILE_VERSION);
        return 0;
    }
    const CLI::App& chosen = CliParsedCommand(*parser);
    const std::string path = CliCommandPath(chosen);
    if (path.empty()) {
        // Global options alone are no command.
        std::fputs(CliHelpText(*parser, HelpWidth()).c_str(), stdout);
        return 2;
    }
    const CliArgs args = CliArgs::From(chosen);
    CliSetJsonMode(args.Has("--json"));
    if (!chosen.get_subcommands({}).empty()) {
        std::string actions;
        for (const CLI::App* sub : chosen.get_subcommands({}))
            actions += (actions.empty() ? "" : ", ") + sub->get_name();
        const std::size_t last = actions.rfind(", ");
        if (last != std::string::npos) actions.replace(last, 2, " or ");
        return CliUsageError(path, "say " + actions);
    }
    const CliCommand* command = CliRegistry::Find(path);
    if (!command) return CliUsageError(path, "this build has no " + path);

    if (parser->get_option("--trace")->count() > 0) CliInstallTrace();
    if (const CLI::Option* record = parser->get_option("--record"); record->count() > 0) {
        const std::string file = record->results().back();
        std::string refusal;
        if (const int r = CliInstallRecording(file, &refusal); r < 0) {
            std::fprintf(stderr, "orvabsl: error %d: the recording %s could not be created: %s\n", r,
                         EscapeControls(file).c_str(), EscapeControls(refusal).c_str());
            return 1;
        }
    }
    CliSetQuiet(args.Has("--quiet"));
    CliSetVerbose(args.Has("--verbose"));
    if (args.Has("--log")) {
        const std::string unusable = CliUnusableLog(args.Get("--log"));
        if (!unusable.empty()) return CliFail(kResultBadArgument, "--log: " + unusable);
    }
    return command->run(args);
}
