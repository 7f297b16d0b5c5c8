#pragma once

#include <string>

// The progress of a long command on stdout: on a terminal a bar redrawn in
// place ("[####------] 40% label"), otherwise a plain line whenever the
// label changes and at every tenth percent ("40% label").
class CliProgress {
public:
    explicit CliProgress(bool terminal) : terminal_(terminal) {}
    ~CliProgress() { Finish(); }
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    // Shows percent with label; newStep marks the start of a new step,
    // which a plain line always shows.
    void Show(int percent, const std::string& label, bool newStep);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void Finish();
    bool Terminal() const { return terminal_; }

private:
    bool terminal_;
    int shown_ = -1;
    bool drawn_ = false;
};
