// The options of every command, read from orvabsl's own parser, against
// what the man page and the bash completion say of them, and the help the
// parser gives: every line within 80 columns, each command's help ending
// with an example of itself.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"

namespace {

using Names = std::set<std::string>;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every command that runs (a leaf of the parser's tree), by its path.
void Leaves(const CLI::App& app, std::vector<const CLI::App*>& out)
{
    const std::vector<const CLI::App*> subs = app.get_subcommands({});
    if (subs.empty() && app.get_parent()) out.push_back(&app);
    for (const CLI::App* sub : subs) Leaves(*sub, out);
}

// The names ("-p", "--port") of a command's options; shown: those its help
// shows, else the internal ones. --help is every command's, and said once.
Names OptionNames(const CLI::App& command, bool shown)
{
    Names names;
    for (const CLI::Option* option : command.get_options()) {
        if (option == command.get_help_ptr()) continue;
        if (option->get_group().empty() == shown) continue;
        for (const std::string& s : option->get_snames()) names.insert("-" + s);
        for (const std::string& l : option->get_lnames()) names.insert("--" + l);
    }
    return names;
}

// The options a man page names in the tags of each command's section:
// ".SS name" (or ".SS "settings save"") in COMMANDS, a ".TP" tag a line.
std::map<std::string, Names> ManPageOptions(const std::string& page)
{
    std::map<std::string, Names> sections;
    std::istringstream in(page);
    std::string line;
    bool inCommands = false;
    bool tag = false;
    std::string current;
    const std::regex option("(^|[ ,])(--?[A-Za-z][A-Za-z-]*)");
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            inCommands = line == ".SH COMMANDS";
            current.clear();
            continue;
        }
        if (!inCommands) continue;
        if (line.rfind(".SS ", 0) == 0) {
            current = line.substr(4);
            if (current.size() > 1 && current.front() == '"') current = current.substr(1, current.size() - 2);
            sections[current];
            continue;
        }
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (tag && !current.empty()) {
            // Font changes and escaped hyphens out: "\fB\-p\fR, \fB\-\-port\fR \fIPORT\fR".
            std::string plain = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
            plain = std::regex_replace(plain, std::regex(R"(\\-)"), "-");
            for (std::sregex_iterator it(plain.begin(), plain.end(), option), end; it != end; ++it)
                sections[current].insert((*it)[2]);
        }
        tag = false;
    }
    return sections;
}

// The options the completion offers each command: the lines
// 'NAME) echo "OPTIONS" ;;' of _orvabsl_options.
std::map<std::string, Names> CompletionOptions(const std::string& script)
{
    std::map<std::string, Names> commands;
    const std::regex entry(R"re(^\s*"?([a-z][a-z -]*[a-z])"?\) echo "([^"]*)" ;;)re");
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, entry)) continue;
        std::istringstream words(m[2].str());
        std::string word;
        while (words >> word) commands[m[1]].insert(word);
    }
    return commands;
}

std::string Join(const Names& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

class CliOptions : public ::testing::Test {
protected:
    CliOptions()
    {
        Leaves(*parser_, commands_);
    }

    std::unique_ptr<CLI::App> parser_ = CliBuildParser();
    std::vector<const CLI::App*> commands_;
    const std::string manPage_ = ReadText(ORVA_SOURCE_DIR "/packaging/orvabsl.1");
    const std::string completion_ = ReadText(ORVA_SOURCE_DIR "/packaging/orvabsl.bash-completion");
};

}  // namespace

TEST_F(CliOptions, TheManPageAndTheCompletionNameExactlyTheOptionsOfEachCommand)
{
    ASSERT_FALSE(manPage_.empty());
    ASSERT_FALSE(completion_.empty());
    const std::map<std::string, Names> man = ManPageOptions(manPage_);
    const std::map<std::string, Names> completed = CompletionOptions(completion_);
    ASSERT_GE(commands_.size(), 14u);
    std::set<std::string> paths;
    for (const CLI::App* command : commands_) {
        const std::string path = CliCommandPath(*command);
        paths.insert(path);
        SCOPED_TRACE(path);
        const Names options = OptionNames(*command, true);
        EXPECT_FALSE(options.empty());
        ASSERT_TRUE(man.count(path)) << "no section in the man page";
        EXPECT_EQ(Join(man.at(path)), Join(options)) << "the man page";
        ASSERT_TRUE(completed.count(path)) << "no entry in the completion";
        EXPECT_EQ(Join(completed.at(path)), Join(options)) << "the completion";
    }
    // Nor a command more.
    for (const auto& [path, options] : man) EXPECT_TRUE(paths.count(path)) << "man page section " << path;
    for (const auto& [path, options] : completed) EXPECT_TRUE(paths.count(path)) << "completion entry " << path;
}

TEST_F(CliOptions, InternalOptionsAreNeitherShownNorDocumentedNorCompleted)
{
    std::size_t internal = 0;
    for (const CLI::App* command : commands_) {
        for (const std::string& name : OptionNames(*command, false)) {
            ++internal;
            SCOPED_TRACE(CliCommandPath(*command) + " " + name);
            EXPECT_EQ(CliHelpText(*command).find(name), std::string::npos);
            // The man page writes a hyphen as "\-".
            std::string escaped;
            for (const char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_EQ(manPage_.find(escaped), std::string::npos);
            EXPECT_EQ(completion_.find(name), std::string::npos);
        }
    }
    // The update of several ports hands its children a descriptor for the
    // result: that one at least is internal.
    EXPECT_GE(internal, 1u);
}

TEST_F(CliOptions, TheCompletionOffersEveryCommandAndTheActionsOfSettings)
{
    std::string commands;
    for (const CLI::App* command : parser_->get_subcommands({})) commands += command->get_name() + " ";
    EXPECT_NE(completion_.find("_orvabsl_commands=\"" + commands + "help\""), std::string::npos) << commands;
    EXPECT_NE(completion_.find("\"save restore list --help -h\""), std::string::npos);
}

TEST_F(CliOptions, EveryHelpFitsTheWidthAndEndsWithAnExampleOfItsCommand)
{
    std::vector<const CLI::App*> all = {parser_.get()};
    for (const CLI::App* command : parser_->get_subcommands({})) all.push_back(command);
    for (const CLI::App* command : commands_)
        if (command->get_parent() != parser_.get()) all.push_back(command);
    for (const CLI::App* command : all) {
        const std::string path = CliCommandPath(*command);
        SCOPED_TRACE(path.empty() ? "orvabsl" : path);
        const std::string help = CliHelpText(*command);
        std::istringstream in(help);
        std::string line;
        std::string last;
        while (std::getline(in, line)) {
            EXPECT_LE(line.size(), 80u) << line;
            if (!line.empty()) last = line;
        }
        // A narrower terminal gets a narrower help; only an example, kept
        // whole to be copied, may stick out.
        std::istringstream narrow(CliHelpText(*command, 60));
        while (std::getline(narrow, line)) {
            if (line.rfind("  orvabsl ", 0) != 0) {
                EXPECT_LE(line.size(), 60u) << line;
            }
        }
        if (path.empty()) continue;
        EXPECT_NE(help.find("\nexample:\n"), std::string::npos) << help;
        EXPECT_EQ(last.rfind("  orvabsl " + path + " ", 0), 0u) << last;
        EXPECT_EQ(help.rfind("usage: orvabsl " + path, 0), 0u) << help;
        // Every option it takes is in it.
        for (const std::string& name : OptionNames(*command, true))
            EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

// The short options stand for the long ones; options a command does not
// take, and a missing required one, are refused by the parser.
TEST_F(CliOptions, ShortOptionsAreTheLongOnesAndMistakesAreRefused)
{
    struct Case {
        std::vector<std::string> words;  // after "orvabsl"
        std::string command;
        std::vector<std::string> given;  // the long names the command sees
        std::string value;               // of --port, when given
    };
    const Case cases[] = {
        {{"update", "-p", "/dev/ttyUSB0", "-y", "-q", "-v"}, "update", {"--port", "--yes", "--quiet", "--verbose"},
         "/dev/ttyUSB0"},
        {{"identify", "-p/dev/ttyACM0"}, "identify", {"--port"}, "/dev/ttyACM0"},
        {{"settings", "save", "-vp", "auto"}, "save", {"--verbose", "--port"}, "auto"},
        {{"flash", "--port=/dev/serial/by-id/usb-X-if00-port0", "--quiet"}, "flash", {"--port", "--quiet"},
         "/dev/serial/by-id/usb-X-if00-port0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        std::unique_ptr<CLI::App> parser = CliBuildParser();
        std::vector<std::string> words(c.words.rbegin(), c.words.rend());
        ASSERT_NO_THROW(parser->parse(words));
        const CLI::App* at = parser.get();
        while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
        EXPECT_EQ(at->get_name(), c.command);
        const CliArgs args = CliArgs::From(*at);
        for (const std::string& name : c.given) EXPECT_TRUE(args.Has(name)) << name;
        EXPECT_EQ(args.Get("--port"), c.value);
    }
    const std::vector<std::vector<std::string>> refused = {
        {"flash"},                                   // --port is required
        {"settings", "restore", "--file", "x"},      // so here
        {"logger-settings", "--mask", "3"},          // and here
        {"identify", "-y"},                          // only update answers questions
        {"identify", "-q"},                          // nothing to keep quiet
        {"info", "--port"},                          // no value
        {"ports", "stray"},
    };
    for (const std::vector<std::string>& words : refused) {
        SCOPED_TRACE(words[0] + " " + words.back());
        std::unique_ptr<CLI::App> parser = CliBuildParser();
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        EXPECT_THROW(parser->parse(reversed), CLI::ParseError);
    }
}

// The completion run by bash as bash-completion runs it (its helpers
// reduced to what the script uses): what it offers after a few words.
TEST_F(CliOptions, TheCompletionOffersWhatEachPlaceTakes)
{
    struct Case {
        std::vector<std::string> words;  // the last one is the word being completed
        std::vector<std::string> offered;
        std::vector<std::string> notOffered;
    };
    const Case cases[] = {
        {{"orvabsl", ""}, {"update", "settings", "identify", "--trace", "--version"}, {"save", "--port"}},
        {{"orvabsl", "settings", ""}, {"save", "restore", "list"}, {"update", "--port"}},
        {{"orvabsl", "settings", "save", "--"}, {"--port", "--file", "--json", "--log", "--verbose", "--help"},
         {"--new-sn", "--yes"}},
        {{"orvabsl", "settings", "restore", "--n"}, {"--new-sn"}, {}},
        {{"orvabsl", "identify", "-"}, {"-p", "--port", "--json", "-v"}, {"-y", "--yes", "--quiet", "--file"}},
        {{"orvabsl", "update", "-"}, {"-y", "--yes", "-q", "--watch", "--set-aside-unfinished"}, {"--result-fd"}},
        {{"orvabsl", "update", "-p", ""}, {"auto", "all"}, {"--yes"}},
        {{"orvabsl", "identify", "--port", ""}, {"auto"}, {"all"}},
        {{"orvabsl", "--trace", "flash", "--"}, {"--force", "--quiet"}, {"--trace", "--json"}},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& word : c.words) words += " '" + word + "'";
        SCOPED_TRACE(words);
        const std::string script =
            "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${words[cword]}; "
            "prev=${words[cword-1]}; }\n"
            "_filedir() { :; }\n"
            "complete() { :; }\n"
            "source '" ORVA_SOURCE_DIR "/packaging/orvabsl.bash-completion'\n"
            "COMP_WORDS=(" + words + ")\n"
            "COMP_CWORD=" + std::to_string(c.words.size() - 1) + "\n"
            "_orvabsl\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const std::string path = ::testing::TempDir() + "orva-completion.sh";
        std::ofstream(path) << script;
        std::FILE* pipe = ::popen(("bash '" + path + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << out;
        Names offered;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) offered.insert(line);
        for (const std::string& word : c.offered) EXPECT_TRUE(offered.count(word)) << word << " in: " << out;
        for (const std::string& word : c.notOffered) EXPECT_FALSE(offered.count(word)) << word << " in: " << out;
    }
}
