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

// The text cut to at most room characters at the end of a word, with "..."
// when anything was left out; empty when not even one word fits.
std::string CutAtWord(const std::string& text, int room)
{
    if (static_cast<int>(text.size()) <= room) return text;
    const int keep = room - 3;
    if (keep <= 0) return {};
    std::size_t end = text.rfind(' ', static_cast<std::size_t>(keep));
    while (end != std::string::npos && end > 0 && text[end - 1] == ' ') --end;
    if (end == std::string::npos || end == 0) return {};
    return text.substr(0, end) + "...";
}

}  // namespace

std::string CliProgress::BarLine(int width, int percent, const std::string& label, const CliProgressCount& count,
                                 int elapsedSeconds)
{
    // The figures first, so that a narrow terminal cuts the label, not them.
    std::string figures = " " + std::to_string(percent) + "%";
    if (percent < 100) figures.insert(1, percent < 10 ? "  " : " ");
    const std::string total = std::to_string(count.total);
    std::string done = std::to_string(count.done);
    if (done.size() < total.size()) done.insert(0, total.size() - done.size(), ' ');
    figures += " " + done + "/" + total + " " + count.unit;
    figures += " " + Duration(elapsedSeconds);
    // The last column is left free: a terminal that wraps there would move
    // the redraw to a line of its own. The bar's width follows the
    // terminal's alone, so that it stays put from one step to the next.
    const int room = std::max(0, width - 1);
    const int bar = std::clamp((room - 2) / 4, 10, 30);
    const int filled = std::clamp(percent, 0, 100) * bar / 100;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(bar - filled), '-') + "]" + figures;
    // The estimate, where it fits whole.
    if (count.done > 0 && count.done < count.total && elapsedSeconds > 0) {
        const double left = static_cast<double>(elapsedSeconds) * (count.total - count.done) / count.done;
        const std::string estimate = " ~" + Duration(static_cast<int>(left + 0.5)) + " left";
        if (static_cast<int>(line.size() + estimate.size()) <= room) line += estimate;
    }
    const std::string shown = CutAtWord(label, room - static_cast<int>(line.size()) - 1);
    if (!shown.empty()) line += " " + shown;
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
    DrawPending();
    Finish();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void CliProgress::Draw(const std::string& line)
{
    std::printf("\r%s", line.c_str());
    std::fflush(stdout);
    drawn_ = true;
}

void CliProgress::DrawPending()
{
    if (pending_.empty()) return;
    Draw(pending_);
    pending_.clear();
}

void CliProgress::Show(int percent, const std::string& label, bool newStep, const CliProgressCount* count)
{
    percent = std::clamp(percent, 0, 100);
    if (percent < shown_) percent = shown_;
    if (terminal_) {
        if (count) {
            const auto now = std::chrono::steady_clock::now();
            const bool sameStep = label == countedLabel_;
            if (!sameStep) {
                countedLabel_ = label;
                countStart_ = now;
                countShown_ = -1;
                countDone_ = 0;
            }
            // A count's end after it was drawn short of it waits until the
            // run goes on: a stop or a failure ends the step with the same
            // report, and the line left must say how far it got.
            const bool end = count->total > 0 && count->done >= count->total && sameStep && countDone_ < count->total;
            if (!end) DrawPending();
            // The bar's percent is the count's, never shrinking within the step.
            int counted = count->total == 0 ? 100 : static_cast<int>(100.0 * count->done / count->total);
            counted = std::clamp(counted, 0, 100);
            if (counted < countShown_) counted = countShown_;
            const int elapsed =
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - countStart_).count());
            // Blanks to the line's end cover a longer line drawn before.
            const int width = Width();
            std::string line = BarLine(width, counted, label, *count, elapsed);
            line.resize(static_cast<std::size_t>(std::max(0, width - 1)), ' ');
            if (end) {
                pending_ = line;
            } else {
                Draw(line);
                countShown_ = counted;
                countDone_ = count->done;
            }
        } else {
            DrawPending();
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
    // What was not drawn before the line ended never happened on screen.
    pending_.clear();
}

void CliProgress::Reset()
{
    Finish();
    shown_ = -1;
    countedLabel_.clear();
    countShown_ = -1;
    countDone_ = 0;
}
