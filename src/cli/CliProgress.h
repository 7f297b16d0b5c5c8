#pragma once

#include <chrono>
#include <string>

// How far a counted step is: done of total, in a unit ("bytes", "segments").
struct CliProgressCount {
    unsigned done = 0;
    unsigned total = 0;
    const char* unit = "bytes";
};

// The progress of a long command on stdout.
//
// On a terminal: each step is a line of its own, printed once; while a step
// is counted (the erase and the transfer) one bar line is redrawn in place:
// "[#####-----]  40%  18432/46080 bytes 0:12 ~0:18 left writing the ...".
// The bar, its percent and its count all tell the counted step: 40% is
// 18432 of 46080. The bar is as wide for every step (it depends on the
// terminal's width alone), the count is padded to the width of its total,
// and the step's text is cut at a word, with "...", to fit the line. The
// count's end ("46080/46080") is drawn only once the run goes on, so that a
// step that was stopped or failed leaves the count it reached on screen.
// Off a terminal: the step lines, and a plain line ("40% label") at each new
// step and each tenth percent of the whole run.
//
// The percent shown never goes back: a step that starts lower than the one
// before shows the higher figure until it passes it (off a terminal), and
// a counted step's bar never shrinks.
class CliProgress {
public:
    // width: the columns of the line; 0 asks the terminal on stdout (then
    // COLUMNS, then 80) at every redraw, so that a resized window is followed.
    explicit CliProgress(bool terminal, int width = 0) : terminal_(terminal), width_(width) {}
    ~CliProgress() { Finish(); }
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    // A step's own line; the same step told twice in a row is printed once.
    void Step(const std::string& text);
    // Shows percent with label; newStep marks the start of a new step, which
    // a plain line always shows. With a count, a terminal gets the bar; the
    // elapsed time and the estimate run from the count's first showing.
    void Show(int percent, const std::string& label, bool newStep, const CliProgressCount* count = nullptr);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void Finish();
    // Back to nothing shown: a new run may start lower (a failed run's 0).
    void Reset();
    bool Terminal() const { return terminal_; }

    // The bar line for a width, as drawn (for the tests of its layout).
    static std::string BarLine(int width, int percent, const std::string& label, const CliProgressCount& count,
                               int elapsedSeconds);

private:
    int Width() const;

    bool terminal_;
    int width_;
    void Draw(const std::string& line);
    void DrawPending();

    int shown_ = -1;
    bool drawn_ = false;
    std::string lastStep_;
    std::string countedLabel_;  // the step the clock runs for
    std::chrono::steady_clock::time_point countStart_{};
    int countShown_ = -1;        // the counted step's percent drawn last
    unsigned countDone_ = 0;     // and its count
    std::string pending_;        // a count's end, drawn when the run goes on
};
