#include "cli/CliProgress.h"

#include <cstdio>

void CliProgress::Show(int percent, const std::string& label, bool newStep)
{
    if (percent == shown_ && !newStep) return;
    if (terminal_) {
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::printf("\r[%s%s] %3d%% %-26s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                    std::string(static_cast<std::size_t>(kWidth - filled), '-').c_str(), percent, label.c_str());
        std::fflush(stdout);
        drawn_ = true;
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
