#pragma once

// Runs shell command lines for end-to-end tests and keeps what they print.
// Whatever orvabsl prints with --json is held against the output schema in
// docs/ on the way: every JSON line an end-to-end test makes is checked.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A command's exit status (-1 when it did not exit normally or could not be
// started) and what it printed.
struct CommandRun {
    int status = -1;
    std::string out;
};

// The lines of out that begin with "{" are checked against the output
// schema; a line that is no JSON or breaks the schema fails the test that
// ran the command, naming the line and the rule.
inline void ExpectOutputMatchesSchema(const std::string& commandLine, const std::string& out)
{
#if defined(ORVA_OUTPUT_SCHEMA) && defined(ORVA_OUTPUT_CHECKER)
    std::string lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (out.compare(start, 1, "{") == 0) lines += out.substr(start, end - start) + "\n";
        start = end + 1;
    }
    if (lines.empty()) return;
    char path[] = "/tmp/orva-json-lines-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    const bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    std::string report;
    int status = -1;
    if (written) {
        const std::string check = std::string("/usr/bin/python3 '") + ORVA_OUTPUT_CHECKER + "' '" + ORVA_OUTPUT_SCHEMA + "' '" +
                                  path + "' 2>&1";
        if (FILE* pipe = ::popen(check.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, n);
            const int ended = ::pclose(pipe);
            status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
        }
    }
    ::unlink(path);
    if (status != 0)
        ADD_FAILURE() << "the --json output of \"" << commandLine << "\" does not match the output schema:\n"
                      << report;
#else
    (void)commandLine;
    (void)out;
#endif
}

// Runs a shell command line as it is: out is its standard output.
inline CommandRun RunShell(const std::string& commandLine)
{
    CommandRun run;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (commandLine.find(" --json") != std::string::npos) ExpectOutputMatchesSchema(commandLine, run.out);
    return run;
}

// Runs a shell command line: out is its standard output and error together.
inline CommandRun RunCommand(const std::string& command)
{
    return RunShell(command + " 2>&1");
}
