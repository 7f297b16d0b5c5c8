#pragma once

#include <cstdarg>
#include <ctime>
#include <functional>
#include <string>

// The one diagnostic log of the updater. Every message is one line, written
// by opening the file for appending, writing and closing it again, so the
// file is complete up to the last message even when the process is killed.
//
// Levels: 1 errors and operator texts, 10 milestones, 30 verbose, 40 trace.
// A message is written when its level does not exceed the threshold.
class OrvaLog {
public:
    // A null path means "error.txt" in the working directory. A threshold
    // other than 0, 1, 10, 30 or 40 stores 1. Nothing is opened here.
    OrvaLog(const char* path, unsigned threshold);
    OrvaLog(const OrvaLog&) = delete;
    OrvaLog& operator=(const OrvaLog&) = delete;
    ~OrvaLog();

    // Writes "<date> - <tag>: <message>\r\n". Returns the characters written,
    // or 0 when filtered out or the line could not be written.
    int LogMessage(unsigned level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    int LogMessageV(unsigned level, const char* tag, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

    bool SetLogLevel(unsigned threshold);
    unsigned GetLogLevel() const { return threshold_; }

    // Size of the file in bytes; the negated errno when it cannot be opened.
    int GetLogSize();

    // Keeps at most maxBytes of the file's tail, starting at a line start.
    // The trimmed log takes the place of the old one whole (see
    // ReplaceFileWith); nothing else is ever written beside it.
    bool TrimLog(unsigned maxBytes);

    // Whether a symbolic link at the log's path is followed. Off by default:
    // the log the updater names itself is never a link, and one found there
    // was planted; the line is then lost and told as such (ELOOP). A log the
    // operator names may be a link to where they want it.
    void SetFollowLinks(bool follow) { followLinks_ = follow; }

    const std::string& Path() const { return path_; }

    // Told of every line that could not be written (the file cannot be
    // opened, or writing or closing it failed, as on a full disk) with the
    // path and the system's error number. The line is lost either way; this
    // lets a front end tell the operator. Null for none.
    using WriteFailureHandler = std::function<void(const std::string& path, int error)>;
    void SetWriteFailureHandler(WriteFailureHandler handler) { writeFailure_ = std::move(handler); }

    // Told of every line written at a level up to echoThreshold, without
    // its line end, besides the file: a front end shows them as well (as
    // orvabsl --verbose does on stderr). A null handler shows none.
    using EchoHandler = std::function<void(const std::string& line)>;
    void SetEcho(unsigned echoThreshold, EchoHandler echo)
    {
        echoThreshold_ = echoThreshold;
        echo_ = std::move(echo);
    }

    // Replaces the wall clock used for the date text (tests); null restores it.
    using TimeSource = std::time_t (*)();
    void SetTimeSource(TimeSource source) { timeSource_ = source; }

    // Formats the date text of a line: "%d %s %d %d:%02d:%02d".
    static std::string FormatDate(const std::tm& local);

private:
    static bool IsValidThreshold(unsigned threshold);
    void WriteFailed(int error) const;

    std::string path_;
    unsigned threshold_;
    bool followLinks_ = false;
    TimeSource timeSource_ = nullptr;
    WriteFailureHandler writeFailure_;
    unsigned echoThreshold_ = 0;
    EchoHandler echo_;
};
