#pragma once

// orvabsl's commands and their options, defined once: the parser (CLI11)
// is built from this table, and its help texts, the man page and the bash
// completion are checked against it. No command runs here; the commands'
// code registers itself by name (CliRegistry in CliSupport.h).

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// One option of a command. names in CLI11's form: "-p,--port" or "--json".
struct CliOptionSpec {
    enum Flags : unsigned {
        kNone = 0,
        kRequired = 1,    // a missing one is a usage error
        kHidden = 2,      // internal: passed by orvabsl to its own children,
                          // neither shown in the help nor completed
    };
    // An option given more than once keeps every value (CliArgs::GetAll);
    // the commands that take one value use the last (CliArgs::Get).
    const char* names;
    const char* value;  // the value's name in the help ("PORT"); null for a switch
    std::string help;
    unsigned flags = kNone;
};

// One command. A name with a space ("settings save") is a subcommand of the
// command named by its first word, which has an entry of its own (without
// options) for its summary.
struct CliCommandSpec {
    const char* name;
    const char* summary;      // one line, for the command list
    std::string description;  // paragraphs ("\n\n" between), after the options
    const char* example;      // a command line, without the leading "orvabsl "
    std::vector<CliOptionSpec> options;
    bool quiet = false;  // takes -q/--quiet: it prints status lines or a bar
};

// Every command, in the order of the command list.
const std::vector<CliCommandSpec>& CliCommandSpecs();

// The switches of every command: the log, its echo on stderr.
const std::vector<CliOptionSpec>& CliCommonOptions();

// The parser of the whole command line: the global options, each command a
// subcommand. Its help goes through the formatter that keeps every line
// within kCliHelpWidth columns.
std::unique_ptr<CLI::App> CliBuildParser();

constexpr int kCliHelpWidth = 80;
constexpr int kCliHelpMinWidth = 40;

// The help of a command (or of the whole program, for the root), as
// "orvabsl COMMAND --help" prints it, wrapped to width columns (within 40
// and 80).
std::string CliHelpText(const CLI::App& app, int width = kCliHelpWidth);

// The command the parser got furthest into, after a parse (also one that
// failed): the root when none.
const CLI::App& CliParsedCommand(const CLI::App& root);

// What was wrong with a command line the parser refused, naming the option
// or the word: "option --port is required", "unknown option --bogus",
// "option --port needs a value", "unknown action x", "unknown command 'x'".
namespace CLI {
class ParseError;
}
std::string CliParseErrorText(const CLI::ParseError& error, const CLI::App& root);

// A command's path from the root, "settings save"; empty for the root.
std::string CliCommandPath(const CLI::App& app);

// The options a command was given, by their first long name ("--port"),
// read from the parser after the command line was parsed.
class CliArgs {
public:
    CliArgs() = default;
    static CliArgs From(const CLI::App& command);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The value of an option given once; of one given more than once, the last.
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
    // Every value an option was given, in the order given (empty when none).
    std::vector<std::string> GetAll(const std::string& name) const;
    // Sets an option as if given (a switch: value "1").
    void Set(const std::string& name, const std::string& value) { values_[name].push_back(value); }

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// Wraps text to width columns: paragraphs are separated by "\n\n", a line
// that begins with two spaces (an example, a table) is kept as it is.
// indent is put before every line.
std::string CliWrap(const std::string& text, std::size_t width, const std::string& indent = {});
