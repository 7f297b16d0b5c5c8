// The terminal bar of orvabsl: the line drawn for a count, and what stays on
// screen when a counted step ends short of its total.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/CliProgress.h"

namespace {

// Where the bar's "]" stands in a line: the bar's width plus one.
std::size_t BarEnd(const std::string& line)
{
    return line.find(']');
}

// The step's text on a bar line: what follows the figures ("... left " or
// the elapsed time).
std::string LabelOf(const std::string& line, const std::string& unit)
{
    const std::size_t at = line.find(" " + unit + " ");
    if (at == std::string::npos) return {};
    std::size_t from = line.find(' ', at + unit.size() + 2);  // after the elapsed time
    if (from == std::string::npos) return {};
    if (line.compare(from, 2, " ~") == 0) from = line.find(" left", from) + 5;
    return from >= line.size() ? std::string() : line.substr(from + 1);
}

}  // namespace

TEST(CliProgressBar, TheBarIsAsWideForEveryStepAndItsPercentIsItsCount)
{
    struct Case {
        const char* label;
        CliProgressCount count;
        int percent;
    };
    const Case cases[] = {
        {"Erasing", {3, 120, "segments"}, 2},
        {"Writing the firmware into the Tallix, which takes a minute", {101042, 202084, "bytes"}, 50},
        {"Writing", {202084, 202084, "bytes"}, 100},
    };
    for (const int width : {60, 80, 132}) {
        std::size_t end = std::string::npos;
        for (const Case& c : cases) {
            const std::string line = CliProgress::BarLine(width, c.percent, c.label, c.count, 7);
            SCOPED_TRACE(line);
            EXPECT_LE(line.size(), static_cast<std::size_t>(width - 1));
            if (end == std::string::npos) end = BarEnd(line);
            EXPECT_EQ(BarEnd(line), end);
            // The count is padded to its total's width: its digits stay put.
            const std::string total = std::to_string(c.count.total);
            const std::string done = std::to_string(c.count.done);
            EXPECT_NE(line.find(std::string(total.size() - done.size(), ' ') + done + "/" + total + " " + c.count.unit),
                      std::string::npos);
        }
    }
}

TEST(CliProgressBar, TheStepTextIsCutAtAWord)
{
    const std::string label = "Writing the firmware into the Tallix, which takes a minute";
    int cut = 0;
    for (const int width : {50, 60, 72, 80, 100}) {
        const std::string line = CliProgress::BarLine(width, 42, label, {84876, 202084, "bytes"}, 30);
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), static_cast<std::size_t>(width - 1));
        const std::string shown = LabelOf(line, "bytes");
        if (shown == label || shown.empty()) continue;
        ASSERT_GE(shown.size(), 4u);
        ASSERT_EQ(shown.substr(shown.size() - 3), "...");
        const std::string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(label.rfind(kept, 0), 0u);
        EXPECT_EQ(label[kept.size()], ' ') << "cut inside a word";
        ++cut;
    }
    EXPECT_GE(cut, 2);
}

// What a terminal shows after a counted step ends: its end only when the
// run goes on; a step stopped short keeps the count it reached.
TEST(CliProgressBar, AStepEndedShortLeavesTheCountItReached)
{
    struct Case {
        const char* what;
        bool goesOn;
        const char* lastCount;
    };
    const Case cases[] = {{"stopped", false, "  1024/202084 bytes"}, {"went on", true, "202084/202084 bytes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* captured = std::tmpfile();
        ASSERT_NE(captured, nullptr);
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(captured), STDOUT_FILENO);
        {
            CliProgress bar(true, 80);
            bar.Step("Writing the firmware...");
            for (unsigned done : {0u, 512u, 1024u}) {
                const CliProgressCount count{done, 202084, "bytes"};
                bar.Show(60, "writing", false, &count);
            }
            // The loader's report of the step's end, whether it got there or not.
            const CliProgressCount end{202084, 202084, "bytes"};
            bar.Show(61, "writing", false, &end);
            if (c.goesOn)
                bar.Step("Reconnecting...");
            else
                bar.Finish();
        }
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::rewind(captured);
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, captured)) > 0) out.append(buffer, n);
        std::fclose(captured);
        // The last bar line drawn: after the last "\r".
        const std::size_t lastBar = out.rfind('\r');
        ASSERT_NE(lastBar, std::string::npos) << out;
        const std::string line = out.substr(lastBar + 1, out.find('\n', lastBar) - lastBar - 1);
        EXPECT_NE(line.find(c.lastCount), std::string::npos) << line;
        const std::string percent = c.goesOn ? "100%" : "  0%";
        EXPECT_NE(line.find("] " + percent), std::string::npos) << line;
    }
}
