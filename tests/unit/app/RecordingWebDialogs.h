#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/VersionCheck.h"

// WebDialogs for tests: records every box and every address handed to the
// browser, answers questions from a queue (No when empty) and reports the
// browser as started unless told otherwise.
class RecordingWebDialogs : public WebDialogs {
public:
    struct Box {
        std::string text;
        std::string title;
        bool askYesNo;
        int kind;
    };

    bool ShowWebMessage(const std::string& text, const std::string& title, bool askYesNo, int kind) override
    {
        boxes.push_back({text, title, askYesNo, kind});
        if (!askYesNo || answers.empty()) return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    bool OpenWebAddress(const std::string& address) override
    {
        opened.push_back(address);
        return browserStarts;
    }

    std::vector<Box> boxes;
    std::deque<bool> answers;  // true = Yes
    std::vector<std::string> opened;
    bool browserStarts = true;
};
