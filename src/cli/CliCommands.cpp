/*
 * Builds orvabsl's command line on CLI11 from a static table of command specs, each holding a
 * name, a summary, a long description, an example and its options. CliBuildParser turns each spec
 * into a subcommand and adds -q (when the spec asks for it) and the common options. It installs a
 * formatter whose help comes from CliHelpText, which clamps the width into gWidth, the one piece
 * of shared state the layout helpers read. After parsing, CliParsedCommand finds the chosen
 * command, CliParseErrorText rewords CLI11's errors, and CliArgs::From collects the chosen
 * command's options into a map that Get and GetAll read.
 */
#include "cli/CliCommands.h"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>

namespace {

using O = CliOptionSpec;

// The port options, by what a command does with --port auto.
const O kPortAnyInstrument = {
    "-p,--port", "PORT",
    "the serial port the instrument is on, or auto (the default): the one port "
    "where an instrument of any kind answers"};
// Unlike kPortAnyInstrument it carries kRequired, so CLI11 rejects the command when no -p or
// --port is given.
const O kPortFirmwareKind = {
    "-p,--port", "PORT",
    "the serial port the instrument is on (required), or auto: the one port "
    "where an instrument of the firmware's kind, or its waiting loader, answers",
    O::kRequired};
// A null value name makes CliBuildParser add this as a flag rather than as an option taking a
// value.
const O kJson = {"--json", nullptr, "print the result as one JSON object"};

// Shared long description: identify uses it as it stands and info appends its loader notes to a
// copy.
const char* const kAutoAnyInstrument =
    "Without --port, or with --port auto, every port of the port list is asked "
    "briefly what is there; the one instrument that answers is taken. When "
    "several answer, they are all listed and none is taken: name one with "
    "--port.";

// Order matters: "settings" must come before "settings save", "settings restore" and "settings
// list", because CliBuildParser looks up an action's parent by its first word among the
// subcommands already added.
std::vector<CliCommandSpec> MakeCommands()
{
    std::vector<CliCommandSpec> commands;
    // Fields in order: name, summary (the one-line text of the commands table), description (the
    // footer), example (without the leading "orvabsl "), options; flash and update also pass true
    // to get -q.
    commands.push_back(
        {"check-version",
         "ask the maker's version service for newer firmware than this build's",
         "Prints the texts the window shows. A question is answered No and the "
         "address of the newer firmware is printed instead of opened. The service "
         "is the build's, or the one in the environment variable "
         "ORVABSL_VERSION_SERVICE.",
         "check-version --current 170",
         {{"--current", "N",
           "the version to compare with, as a number (1.74 is 174); default: the "
           "firmware this build carries (173)"}}});
    commands.push_back(
        {"feedback",
         "send feedback, the diagnostic log and a file to the maker",
         "Either --message or --message-file gives the feedback. The diagnostic "
         "log (--log) is sent with it, cut to its last 32768 bytes. The service is "
         "the build's, or the one in ORVABSL_SOFTWARE_SERVICE.",
         "feedback --name 'Ada Byron' --email ada@lab.example --message Thanks",
         {{"--name", "NAME", "your first and last name (required by the service)"},
          {"--company", "C", "your company"},
          {"--email", "E", "your e-mail address"},
          {"--phone", "P", "your telephone number, with area and country codes"},
          {"--respond-via", "WAY",
           "none, email (default), morning, midday or afternoon (the three by "
           "telephone); an e-mail address or a telephone number is needed unless "
           "it is none"},
          {"--type", "TYPE", "general (default), feature, bug or other"},
          {"--message", "TEXT", "the feedback (at most 2048 characters)"},
          {"--message-file", "F", "the feedback, read from a file"},
          {"--attach", "FILE", "a file to send with it (at most 7 MiB)"},
          {"--to", "EMAIL",
           "your representative's e-mail address (default: the maker's support "
           "address)"}}});
    commands.push_back(
        {"flash",
         "program an instrument with the built-in firmware image (or a TI-Text "
         "file) through its loader",
         "Before its loader is started, an instrument that answers is identified "
         "(as by 'orvabsl identify'); one of another kind than the image's is "
         "refused unless --force is given. The memory layout and the loader's "
         "baud rate are those of the image's instrument kind (the reader's for a "
         "file whose name names no kind). An instrument left in its loader by an "
         "interrupted update cannot be asked; it is programmed all the same.\n\n"
         "With --port auto only an instrument of the image's kind, or a waiting "
         "loader, is taken. Ctrl-C stops before the next step and erases nothing "
         "after it; the message tells where the instrument was left, and the exit "
         "status is 130.",
         "flash -p /dev/ttyUSB0 --file TX-1-73.txt",
         {kPortFirmwareKind,
          {"--file", "TI_TEXT", "program this TI-Text firmware file instead of the built-in image"},
          {"--force", nullptr,
           "program an instrument of another kind than the image's, or one that "
           "cannot be identified"}},
         true});
    commands.push_back(
        {"history",
         "list the update runs recorded in the update history, newest first",
         "The history is history.sqlite in the updater's data folder: a row a run "
         "of orvabsl update, of the window's Start button and of the watch, "
         "written when the run starts and completed when it ends. A run whose "
         "updater was killed is \"unfinished\" until the next run on the same "
         "instrument completes it (\"completed\") or not (\"abandoned\"); a run "
         "whose end the history could not take then is \"end not recorded\" until "
         "the next run writes it. The text "
         "is cut to the terminal's width (COLUMNS when set).",
         "history --since 2026-01-01 --csv",
         {{"--sn", "SN", "only the runs of the instrument with this serial number"},
          {"--since", "DATE", "only the runs started on DATE (YYYY-MM-DD, UTC) or later"},
          {"--json", nullptr,
           "one JSON object a run, with the keys of the CSV header (numbers as "
           "numbers, unknowns as null)"},
          {"--csv", nullptr, "CSV (RFC 4180, lines ended by CR LF) with a header line"},
          {"--export", "FILE.csv", "write the CSV to FILE.csv instead of stdout"}}});
    commands.push_back(
        {"identify",
         "connect to an instrument and show its kind, version and capabilities",
         kAutoAnyInstrument,
         "identify -p /dev/ttyUSB0",
         {kPortAnyInstrument, kJson}});
    commands.push_back(
        {"image",
         "show the firmware image held (built in, or a TI-Text file) and dump it",
         "The dump is a record of the image held: each segment's address and its "
         "16-bit words in the compact order (high byte first), then the 16 vector "
         "words, with no end mark. It is not a TI-Text file to load again. A file "
         "already at OUT is replaced only once the whole record is written.",
         "image --file TX-1-73.txt --dump image.txt",
         {{"--file", "TI_TEXT", "load this TI-Text firmware file instead of the built-in image"},
          {"--dump", "OUT", "write a record of the image held to OUT"}}});
    // The appended text starts with a space so that it reads on from the shared description's last
    // sentence.
    commands.push_back(
        {"info",
         "connect to an instrument as an update does and show its kind, version, "
         "hardware revision and battery",
         std::string(kAutoAnyInstrument).append(
             " A waiting loader is taken too.\n\nAn instrument left in its "
             "bootstrap loader by an interrupted update is reported as \"loader: "
             "active\" or \"loader: waiting\"."),
         "info --json",
         {{"-p,--port", "PORT",
           "the serial port the instrument is on, or auto (the default): the one "
           "port where an instrument of any kind, or a loader, answers"},
          kJson}});
    commands.push_back(
        {"logger-settings",
         "connect to a data logger and show the settings it holds",
         "Prints \"result: \" and the result of the reading, \"mask: \" and the "
         "settings read, then one key=value line per setting read. The APN "
         "password and the authentication key are shown as ********. When some of "
         "the selection was not read, stderr names those settings.",
         "logger-settings -p /dev/ttyUSB0 --mask 0x3",
         {{"-p,--port", "PORT", "the serial port the logger is on (required)", O::kRequired},
          {"--mask", "HEX",
           "the settings to read, a settings mask (default 0x7FFEFFF: all but the "
           "radio version, 0x1000, and the build info, 0x8000000)"}}});
    commands.push_back(
        {"ports",
         "list the serial ports: the port name, a tab and the label, one a line",
         "Paths in ORVABSL_EXTRA_PORTS (colon-separated, such as a simulated "
         "instrument's port) are listed too. A port that another program holds is "
         "marked \" (busy)\", one this user may not open \" (no access)\".",
         "ports --all",
         {{"--all", nullptr, "also probe ttyS0 to ttyS15 (\"Force Find All Comm Ports\")"},
          {"--json", nullptr,
           "one JSON object a port: \"port\", \"label\", \"busy\", \"access\" "
           "(none when no port is found)"}}});
    commands.push_back(
        {"sensor",
         "read the digital sensor behind the reader: identity, type, serial number, "
         "calibration",
         "Without --port, or with --port auto, every port of the port list is "
         "asked briefly what is there; the one reader that answers is taken. When "
         "several answer, they are all listed and none is taken: name one with "
         "--port.",
         "sensor -p /dev/ttyUSB0",
         {{"-p,--port", "PORT",
           "the serial port the reader is on, or auto (the default): the one port "
           "where a reader answers"},
          kJson}});
    // Only a parent for its three actions: CliBuildParser sees that other specs start with
    // "settings " and gives it no options, so its empty list is never used.
    commands.push_back(
        {"settings",
         "save an instrument's settings to the settings file, write them back, or "
         "list the archive of saves",
         "'orvabsl settings ACTION --help' describes the options of an action.",
         "settings save -p /dev/ttyUSB0",
         {}});
    // Shared --file help for the three settings actions; "settings list" appends to a copy of it.
    const char* const settingsFile =
        "the settings file (default: the one an update of this build uses, in the "
        "updater's data folder)";
    commands.push_back(
        {"settings save",
         "read the instrument's settings and write the settings file, keeping a "
         "copy in the folder \"archive\" beside it",
         "Without --port, or with --port auto, the one port where an instrument of "
         "this build's kind answers is taken, as for an update: a file of one kind "
         "is never saved for a restore into another. When several answer, they "
         "are all listed and none is taken: name one with --port.\n\n"
         "Exit status: 0 all settings saved, 3 some could not be read, 1 failure.",
         "settings save --file tx.settings.txt",
         {{"-p,--port", "PORT",
           "the serial port the instrument is on, or auto (the default): the one "
           "port where an instrument of this build's kind answers"},
          {"--file", "PATH", settingsFile},
          kJson}});
    commands.push_back(
        {"settings restore",
         "write the settings of the file back into the instrument",
         "With --port auto only an instrument of this build's kind is taken. A "
         "settings file whose update did not finish (it has a journal) is "
         "written only into the instrument whose serial number it holds, unless "
         "--restore-unfinished-to names it.\n\n"
         "Exit status: 0 all settings carried, 3 some could not be written, 1 "
         "failure.",
         "settings restore -p /dev/ttyUSB0 --file tx.settings.txt",
         {{"-p,--port", "PORT",
           "the serial port the instrument is on (required), or auto: the one port "
           "where an instrument of this build's kind answers",
           O::kRequired},
          {"--file", "PATH", settingsFile},
          {"--new-sn", "SN",
           "restore with this serial number (at most 15 characters) in place of "
           "the saved one"},
          {"--restore-unfinished-to", "SN",
           "the file is the only copy of an unfinished update's settings: write it "
           "into the connected instrument, which reports another or no serial "
           "number, all the same; SN names the serial number the file holds"},
          kJson}});
    commands.push_back(
        {"settings list",
         "list the archive's copies, newest first",
         "With --json: one object a copy, nothing for an empty archive.",
         "settings list --json",
         {{"--file", "PATH", std::string(settingsFile).append("; its archive is listed")}, kJson}});
    // The only spec with a hidden option: --result-fd gets kHidden, so it is parsed but left out
    // of the help and the usage line.
    commands.push_back(
        {"update",
         "update an instrument's firmware as the window's Start button does, "
         "keeping its settings",
         "Each step is printed as a line on stdout, the progress as a bar on a "
         "terminal and as lines otherwise. Every message box is printed on stderr: "
         "its title and \":\" on one line, then its text. The settings are kept in "
         "the window's settings file until the update has succeeded, so an update "
         "left unfinished here or in the window can be finished by either.\n\n"
         "--port is required (without --watch). Given more than once, or as all "
         "(every port where such an instrument or its loader answers): the "
         "instruments are updated at once, each by a process of its own, each "
         "with its own settings file (as --per-port-settings); the lines are "
         "prefixed with the port (\"[ttyUSB0] \") and a table ends the run. A "
         "question is then answered by --yes, else Cancel.\n\n"
         "--watch: a service bench's watch. It waits for instruments and updates "
         "each as it is plugged in, on every port (--port all, the default) or on "
         "the ports given, which may appear later. Each is identified by its "
         "serial number: one older than the firmware is updated by a process of "
         "its own, one already current and any other kind are reported and left "
         "alone; each is updated at most once, unless its update failed and it is "
         "plugged in again. Ctrl-C starts no new update and lets the running ones "
         "finish, a second Ctrl-C stops them at a safe point; a table ends the "
         "watch, whose exit status is 0 when every update succeeded.\n\n"
         "Exit status: 0 updated (with several ports: every instrument); 1 failed "
         "(the message box, then \"error RC\" on stderr); 3 the new firmware is in "
         "but the settings are not all back (not restored, not read back as "
         "written, or not read before the erase and given up with --accept-unread: "
         "they are named, and a settings file that holds them is kept for the "
         "next update); 130 stopped by Ctrl-C before the "
         "next step that changes the instrument (the message tells where it was "
         "left).",
         "update -p /dev/ttyUSB0 -y",
         {{"-p,--port", "PORT",
           "the serial port the instrument is on; auto: the one port where an "
           "instrument of the firmware's kind, or its waiting loader, answers; all: "
           "every such port. Repeat it to update several instruments at once"},
          {"--file", "TI_TEXT", "load this TI-Text firmware file instead of the built-in image"},
          {"--factory", nullptr,
           "factory mode: an instrument of another kind may be updated (after a "
           "question), no question about older firmware"},
          {"--new-sn", "SN",
           "give the instrument this serial number (at most 15 characters) when its "
           "settings are restored; needs --factory"},
          {"--keep-data", nullptr, "do not erase the instrument's stored data; needs --factory"},
          {"--reinstall", nullptr,
           "update an instrument that runs the firmware already; without it such "
           "an instrument is left alone (\"already up to date\", exit status 0), "
           "unless the settings of its unfinished update wait to go back"},
          {"-y,--yes", nullptr,
           "answer OK to every question (without it a question is asked on a "
           "terminal and answered Cancel otherwise)"},
          {"--set-aside-unfinished", nullptr,
           "when the settings of another instrument's unfinished update wait (the "
           "only copy of them), move them into the archive and update the connected "
           "instrument (--yes does not)"},
          {"--restore-unfinished-to", "SN",
           "write the settings an unfinished update left into the connected "
           "instrument although it cannot show they are its own (it waits in its "
           "loader on another port, or reports no serial number): SN names the "
           "serial number they hold ('' for none); --yes does not"},
          {"--accept-unread", nullptr,
           "update the instrument although some of its settings could not be read "
           "(they are lost; the run ends with exit status 3 naming them); --yes "
           "does not"},
          {"--per-port-settings", nullptr,
           "keep the settings in a file of the port's own (Tallix.ttyUSB0.settings.txt) "
           "rather than the window's (Tallix.settings.txt): finishes an update of "
           "several ports"},
          {"--json", nullptr,
           "one JSON object a line on stdout: the events status, progress, box, "
           "question and result, each with the port"},
          {"--watch", nullptr, "wait for instruments and update each as it is plugged in"},
          {"--result-fd", "FD", "write the result event to this open descriptor", O::kHidden}},
         true});
    return commands;
}

// The width the help is wrapped to, for the help being made.
int gWidth = kCliHelpWidth;

// A line of the options' table: the names, then the text wrapped beside
// them (or below, when the names are long).
constexpr std::size_t kNameColumn = 26;

// Every option that takes a value has the value's name in the help; a
// switch has none.
bool TakesValue(const CLI::Option& option)
{
    // Only options given a value name in CliBuildParser get an option text, so an empty text marks
    // a switch.
    return !option.get_option_text().empty();
}

std::string OptionNames(const CLI::Option& option)
{
    // Short names first, then long ones, comma-separated; for -p,--port with value PORT this gives
    // "-p, --port PORT".
    std::string names;
    for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (TakesValue(option)) names += " " + option.get_option_text();
    return names;
}

std::string OptionLine(const CLI::Option& option)
{
    // The description is wrapped to the width left after the name column, with every wrapped line
    // indented by the full column of 26 spaces.
    const std::string names = "  " + OptionNames(option);
    const std::string text = CliWrap(option.get_description(), static_cast<std::size_t>(gWidth) - kNameColumn,
                                     std::string(kNameColumn, ' '));
    // When the names and at least two spaces fit in the column, they replace that many of the
    // first line's leading spaces; "  -p, --port PORT" is 17 characters, so 9 spaces remain before
    // the text. Longer names stand on a line of their own.
    if (names.size() + 2 <= kNameColumn) return names + text.substr(names.size());
    return names + "\n" + text;
}

bool Visible(const CLI::Option& option)
{
    // CliBuildParser hides an option by putting it in the empty group; CLI11's default group has a
    // name, so every other option counts as visible.
    return !option.get_group().empty();
}

// "[-p PORT]", "--watch", as the usage line shows an option.
std::string UsageOf(const CLI::Option& option)
{
    // The short name is preferred; "--" plus the first long name is used only for an option that
    // has no short one.
    std::string name = option.get_snames().empty() ? "--" + option.get_lnames().front()
                                                   : "-" + option.get_snames().front();
    if (TakesValue(option)) name += " " + option.get_option_text();
    return option.get_required() ? name : "[" + name + "]";
}

std::string UsageText(const CLI::App& app)
{
    // CliCommandPath omits the root's own name, so this reads "usage: orvabsl settings save" for
    // that action.
    const std::string head = "usage: orvabsl " + CliCommandPath(app);
    std::vector<std::string> parts;
    // For a command with actions, the actions are joined by "|" in the order they were added, as
    // in "save|restore|list", then "[OPTIONS]".
    if (!app.get_subcommands({}).empty()) {
        std::string actions;
        for (const CLI::App* sub : app.get_subcommands({})) actions += (actions.empty() ? "" : "|") + sub->get_name();
        parts.push_back(actions);
        parts.push_back("[OPTIONS]");
    }
    // The help flag is left out of the usage line, although the options table still lists it.
    for (const CLI::Option* option : app.get_options())
        if (Visible(*option) && option != app.get_help_ptr()) parts.push_back(UsageOf(*option));
    std::string out = head;
    // Tracks the current line's length so that a part that would pass gWidth starts a new line.
    std::size_t column = head.size();
    const std::string indent(head.size() + 1, ' ');
    for (const std::string& part : parts) {
        if (column + 1 + part.size() > static_cast<std::size_t>(gWidth)) {
            // Continuation lines are indented by head.size() spaces, and the " " added next puts
            // each part one column beyond the head, below the first part; for "usage: orvabsl
            // flash" (20 characters) parts start at column 21.
            out += "\n" + indent.substr(0, indent.size() - 1);
            column = indent.size() - 1;
        }
        out += " " + part;
        column += 1 + part.size();
    }
    return out + "\n";
}

class HelpFormatter : public CLI::Formatter {
public:
    // Ignores the name and mode CLI11 passes and always gives the full help at gWidth, so --help
    // on any command goes through CliHelpText.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override
    {
        return CliHelpText(*app, gWidth);
    }
};

// The root has fixed usage lines, its description, its own options and a table of the top-level
// commands only; actions such as "settings save" appear only in their parent's help.
std::string RootHelp(const CLI::App& root)
{
    std::string out =
        "usage: orvabsl COMMAND [OPTIONS]\n"
        "       orvabsl --trace COMMAND [OPTIONS]\n"
        "       orvabsl --record FILE COMMAND [OPTIONS]\n"
        "       orvabsl --version | --help\n\n" +
        CliWrap(root.get_description(), static_cast<std::size_t>(gWidth)) + "\noptions:\n";
    for (const CLI::Option* option : root.get_options())
        if (Visible(*option)) out += OptionLine(*option);
    out += "\ncommands:\n";
    // Same fit rule as OptionLine with a narrower column: "  logger-settings", the longest name at
    // 17 characters, still leaves its two spaces before the text.
    constexpr std::size_t kCommandColumn = 19;
    for (const CLI::App* command : root.get_subcommands({})) {
        const std::string name = "  " + command->get_name();
        const std::string text =
            CliWrap(command->get_description(), static_cast<std::size_t>(gWidth) - kCommandColumn, std::string(kCommandColumn, ' '));
        out += name.size() + 2 <= kCommandColumn ? name + text.substr(name.size()) : name + "\n" + text;
    }
    // The root footer tells the user to run 'orvabsl COMMAND --help'.
    out += "\n" + CliWrap(root.get_footer(), static_cast<std::size_t>(gWidth)) + "\n";
    return out;
}

}  // namespace

const std::vector<CliCommandSpec>& CliCommandSpecs()
{
    // Built once, on the first call, and kept for the program's life; CliBuildParser calls this
    // for every command in its loop and again inside its any_of, so the table is not rebuilt each
    // time.
    static const std::vector<CliCommandSpec> commands = MakeCommands();
    return commands;
}

const std::vector<CliOptionSpec>& CliCommonOptions()
{
    // Appended, after each command's own options, to every command that has no actions.
    static const std::vector<CliOptionSpec> options = {
        {"--log", "LOG", "the diagnostic log file (default: the updater's error file)"},
        {"-v,--verbose", nullptr, "also show the log's verbose lines (level 30) on stderr"},
    };
    return options;
}

// Works line by line: every output line gets indent in front and ends with "\n", so
// CliWrap("a\n\nb", 10, "") gives "a\n\nb\n".
std::string CliWrap(const std::string& text, std::size_t width, const std::string& indent)
{
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // A blank line other than the first becomes a bare "\n" with no indent, keeping the
        // paragraph breaks of the descriptions.
        if (!first && line.empty()) {
            out += "\n";
            continue;
        }
        first = false;
        // A line starting with two spaces is kept as it is, unwrapped; this is how the "  orvabsl
        // ..." example line that CliBuildParser puts in each footer survives.
        if (line.rfind("  ", 0) == 0) {
            out += indent + line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string word;
        std::string current;
        while (words >> word) {
            // The indent is on both sides, so the test is current.size() + 1 + word.size() >
            // width: width counts only the text, not the indent. A word longer than width still
            // goes on a line of its own, because current is empty then.
            if (!current.empty() && indent.size() + current.size() + 1 + word.size() > width + indent.size()) {
                out += indent + current + "\n";
                current.clear();
            }
            current += (current.empty() ? "" : " ") + word;
        }
        out += indent + current + "\n";
    }
    return out;
}

const CLI::App& CliParsedCommand(const CLI::App& root)
{
    // get_subcommands() without a filter gives the subcommands used by the parse; following the
    // first one at each level ends at the deepest chosen action, or at the root when no command
    // was given.
    const CLI::App* at = &root;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    return *at;
}

// Rewords CLI11's parse errors by their type, naming the option or argument involved, and falls
// back to CLI11's own message whenever the needed detail cannot be found.
std::string CliParseErrorText(const CLI::ParseError& error, const CLI::App& root)
{
    const CLI::App& command = CliParsedCommand(root);
    // For a missing required option, the first required option of the chosen command that was
    // never given is named by get_name(), as in "option --port is required" for flash without -p.
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        for (const CLI::Option* option : command.get_options())
            if (option->get_required() && option->count() == 0) return "option " + option->get_name() + " is required";
        return error.what();
    }
    // When the message starts with an option's name followed by a colon, only that name is kept: a
    // message "--port: ..." becomes "option --port needs a value".
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        const std::string what = error.what();
        const std::size_t colon = what.find(':');
        if (what.rfind("-", 0) == 0 && colon != std::string::npos)
            return "option " + what.substr(0, colon) + " needs a value";
        return what;
    }
    // Leftover arguments are looked for first on the root, recursing into the chosen subcommands,
    // then on the chosen command itself.
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        std::vector<std::string> extra = root.remaining(true);
        if (extra.empty()) extra = command.remaining(true);
        if (extra.empty()) return error.what();
        const std::string& first = extra.front();
        // Sorted by the first leftover: a dash means an option; at the root, a command name
        // ("orvabsl frob" gives "unknown command 'frob'"); under a command with actions, an action
        // ("unknown action frob"); otherwise a stray argument.
        if (first.rfind("-", 0) == 0) return "unknown option " + first;
        if (!command.get_parent()) return "unknown command '" + first + "'";
        if (!command.get_subcommands({}).empty()) return "unknown action " + first;
        return "unexpected argument " + first;
    }
    return error.what();
}

std::string CliCommandPath(const CLI::App& app)
{
    std::string path;
    // Walks up to the root without taking the root's name, so the root gives "" and an action
    // gives "settings save".
    for (const CLI::App* at = &app; at && at->get_parent(); at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " ") + path;
    return path;
}

std::string CliHelpText(const CLI::App& app, int width)
{
    // Stores the clamped width in gWidth because OptionLine, UsageText and the help builders read
    // it from there; it stays set after the call. Widths below kCliHelpMinWidth are raised to it,
    // widths above kCliHelpWidth are lowered to it.
    gWidth = width < kCliHelpMinWidth ? kCliHelpMinWidth : (width > kCliHelpWidth ? kCliHelpWidth : width);
    if (!app.get_parent()) return RootHelp(app);
    std::string out = UsageText(app) + "\n" + CliWrap(app.get_description(), static_cast<std::size_t>(gWidth));
    // Actions always share a line with their summary; unlike OptionLine there is no fallback to a
    // line of their own.
    if (!app.get_subcommands({}).empty()) {
        out += "\nactions:\n";
        for (const CLI::App* sub : app.get_subcommands({})) {
            const std::string name = "  " + sub->get_name();
            const std::string text =
                CliWrap(sub->get_description(), static_cast<std::size_t>(gWidth) - kNameColumn, std::string(kNameColumn, ' '));
            out += name + text.substr(name.size());
        }
    }
    out += "\noptions:\n";
    // Lists the help flag too; only options in the empty group are left out.
    for (const CLI::Option* option : app.get_options())
        if (Visible(*option)) out += OptionLine(*option);
    // The footer holds the spec's long description, then the "example:" block.
    out += "\n" + CliWrap(app.get_footer(), static_cast<std::size_t>(gWidth));
    return out;
}

std::unique_ptr<CLI::App> CliBuildParser()
{
    auto root = std::make_unique<CLI::App>("Firmware updater for the instruments of Corvane Devices, headless.", "orvabsl");
    // Set before any subcommand is added, since CLI11 gives each new subcommand its parent's
    // formatter and help flag.
    root->formatter(std::make_shared<HelpFormatter>());
    root->set_help_flag("-h,--help", "show this help and exit");
    // At most one command, and none is allowed, so "orvabsl --version" and "orvabsl --help" parse
    // alone.
    root->require_subcommand(0, 1);
    root->add_flag("--trace")->description(
                   "show on stderr every byte written to and read from the serial port, with "
                   "the time (HH:MM:SS.mmm), the port and the direction (-> written, <- "
                   "read), loader frames decoded; the APN password and the authentication "
                   "key are shown as ********. Never in the log.");
    // Takes a value, shown in the help as FILE.
    root->add_option("--record",
                     "write every exchange on the serial port to FILE as JSON lines (time in ms, "
                     "event, port, baud, bytes; secrets masked as in the trace), to be played "
                     "back by 'orvasim --replay FILE'.")
        ->option_text("FILE");
    root->add_flag("-V,--version")->description("print the version and exit");
    root->footer("'orvabsl COMMAND --help' describes a command's options.");

    for (const CliCommandSpec& spec : CliCommandSpecs()) {
        const std::string name = spec.name;
        CLI::App* parent = root.get();
        std::string leaf = name;
        // A two-word name is an action: it is added under the subcommand named by its first word,
        // which must already exist.
        if (const std::size_t space = name.find(' '); space != std::string::npos) {
            parent = root->get_subcommand(name.substr(0, space));
            leaf = name.substr(space + 1);
        }
        CLI::App* command = parent->add_subcommand(leaf, spec.summary);
        // The example line starts with two spaces, so CliWrap keeps it unwrapped in the help.
        command->footer(spec.description + "\n\nexample:\n  orvabsl " + spec.example);
        // A command with actions ("settings") takes one of them and no
        // option of its own.
        const bool hasActions =
            std::any_of(CliCommandSpecs().begin(), CliCommandSpecs().end(),
                        [&name](const CliCommandSpec& other) { return std::string(other.name).rfind(name + " ", 0) == 0; });
        // For "settings" this is true because "settings save" starts with "settings "; for
        // "settings save" no name starts with "settings save ", so it gets its options.
        if (hasActions) {
            // Takes at most one action; continue skips the quiet and common options as well.
            command->require_subcommand(0, 1);
            continue;
        }
        // Copied so that the -q and common options can be appended without changing the shared
        // spec table.
        std::vector<CliOptionSpec> options = spec.options;
        if (spec.quiet)
            options.push_back({"-q,--quiet", nullptr,
                               "no status lines and no progress bar (boxes, questions and errors are kept)"});
        for (const CliOptionSpec& common : CliCommonOptions()) options.push_back(common);
        for (const CliOptionSpec& option : options) {
            CLI::Option* added = nullptr;
            // Each occurrence takes exactly one value, and TakeAll keeps the values of every
            // occurrence, so repeating -p gathers all the ports (GetAll) while Get takes the last.
            if (option.value) {
                added = command->add_option(option.names)->description(option.help);
                added->option_text(option.value);
                added->type_size(1);
                added->expected(1);
                added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            } else {
                added = command->add_flag(option.names)->description(option.help);
            }
            if (option.flags & CliOptionSpec::kRequired) added->required();
            // The empty group is what Visible tests for, so the option disappears from the options
            // table and the usage line while still being parsed.
            if (option.flags & CliOptionSpec::kHidden) added->group("");
        }
    }
    return root;
}

CliArgs CliArgs::From(const CLI::App& command)
{
    CliArgs args;
    for (const CLI::Option* option : command.get_options()) {
        // Options that were not given, and options without a long name, are left out; each key is
        // "--" plus the first long name, as in "--port".
        if (option->count() == 0 || option->get_lnames().empty()) continue;
        const std::string name = "--" + option->get_lnames().front();
        if (option->get_option_text().empty()) {
            // A flag is stored as a single "1", however often it was given.
            args.values_[name].push_back("1");
            continue;
        }
        // Values are kept in command-line order, one per occurrence.
        for (const std::string& value : option->results()) args.values_[name].push_back(value);
    }
    return args;
}

std::string CliArgs::Get(const std::string& name, const std::string& fallback) const
{
    const auto it = values_.find(name);
    // The last value wins: "-p a -p b" gives "b"; the fallback is returned when the option is
    // absent or has no values.
    return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> CliArgs::GetAll(const std::string& name) const
{
    const auto it = values_.find(name);
    // Returns a copy of all the values, or an empty vector when the option was not given.
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}
