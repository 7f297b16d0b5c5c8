#pragma once

// What the end-to-end tests of orvabsl update share: a simulated reader with
// settings of its own behind a link in a folder of the test's, its settings
// dumped on exit and its line traced, and orvabsl update run on it with the
// updater's data folder in the same folder.

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

class ReaderUpdateBench {
public:
    ReaderUpdateBench(const char* folderPrefix, std::vector<std::string> reader)
        : folder_(folderPrefix), reader_(std::move(reader))
    {
    }

    // orvasim as the reader, with more options.
    std::vector<std::string> SimArgs(const std::string& dump, const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> args = reader_;
        args.insert(args.end(), more.begin(), more.end());
        for (const std::string& a : {std::string("--dump-settings"), dump, std::string("--link"), Link(),
                                     std::string("--trace")})
            args.push_back(a);
        return args;
    }
    std::string Link() const { return folder_ / "port"; }
    std::string SettingsFile() const { return folder_ / "data/Corvane/OrvaBSL/Tallix.settings.txt"; }

    // The reader's settings before any update.
    std::string Original() const
    {
        const std::string dump = folder_ / "original.txt";
        OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump));
        EXPECT_FALSE(sim.Port().empty()) << sim.Stderr();
        EXPECT_EQ(sim.Stop(), 0);
        return ReadFile(dump);
    }

    // orvabsl update on the reader's port; stderr in *err.
    CommandRun Update(const std::string& more, std::string* err) const
    {
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run = RunShell("XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " update --port " +
                                        Link() + " --log " + (folder_ / "log.txt") + " " + more + " </dev/null 2>" +
                                        errPath);
        *err = ReadFile(errPath);
        return run;
    }

    // The last line of a command's output, line ends left out.
    static std::string LastLine(const std::string& text)
    {
        std::string t = text;
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        const std::size_t nl = t.rfind('\n');
        return nl == std::string::npos ? t : t.substr(nl + 1);
    }

protected:
    TempFolder folder_;

private:
    std::vector<std::string> reader_;
};
