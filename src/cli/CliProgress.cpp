#include "cli/CliProgress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string Duration(int seconds)
{
    char text[16];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

std::string CliProgress::BarLine(int width, int percent, const std::string& label, const CliProgressCount& count,
                                 int elapsedSeconds)
{
    // The figures first, so that a narrow terminal cuts the label, not them.
    std::string figures = " " + std::to_string(percent) + "%";
    if (percent < 100) figures.insert(1, percent < 10 ? "  " : " ");
    figures += " " + std::to_string(count.done) + "/" + std::to_string(count.total) + " " + count.unit;
    figures += " " + Duration(elapsedSeconds);
    if (count.done > 0 && count.done < count.total && elapsedSeconds > 0) {
        const double left = static_cast<double>(elapsedSeconds) * (count.total - count.done) / count.done;
        figures += " ~" + Duration(static_cast<int>(left + 0.5)) + " left";
    }
    // The last column is left free: a terminal that wraps there would move
    // the redraw to a line of its own.
    const int room = std::max(0, width - 1);
    const int bar = std::clamp(room - 2 - static_cast<int>(figures.size()) - 1 - static_cast<int>(label.size()), 10, 30);
    const int filled = std::clamp(percent, 0, 100) * bar / 100;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(bar - filled), '-') + "]" + figures + " " + label;
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
    return line;
}

int CliProgress::Width() const
{
    if (width_ > 0) return width_;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

void CliProgress::Step(const std::string& text)
{
    if (text == lastStep_) return;
    lastStep_ = text;
    Finish();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void CliProgress::Show(int percent, const std::string& label, bool newStep, const CliProgressCount* count)
{
    percent = std::clamp(percent, 0, 100);
    if (percent < shown_) percent = shown_;
    if (terminal_) {
        if (count) {
            const auto now = std::chrono::steady_clock::now();
            if (label != countedLabel_) {
                countedLabel_ = label;
                countStart_ = now;
            }
            const int elapsed =
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - countStart_).count());
            // Blanks to the line's end cover a longer line drawn before.
            const int width = Width();
            std::string line = BarLine(width, percent, label, *count, elapsed);
            line.resize(static_cast<std::size_t>(std::max(0, width - 1)), ' ');
            std::printf("\r%s", line.c_str());
            std::fflush(stdout);
            drawn_ = true;
        }
    } else if (newStep || percent / 10 != shown_ / 10) {
        std::printf("%3d%% %s\n", percent, label.c_str());
        std::fflush(stdout);
    }
    shown_ = percent;
}

void CliProgress::Finish()
{
    if (terminal_ && drawn_) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    drawn_ = false;
}

void CliProgress::Reset()
{
    Finish();
    shown_ = -1;
    countedLabel_.clear();
}
