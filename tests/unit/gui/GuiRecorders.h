#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/BoxPresenter.h"
#include "gui/FileDialogs.h"
#include "gui/TfrmWeb.h"
#include "gui/SystemSound.h"

// One thing the window did towards the operator, in order: a sound or a box.
struct OperatorEvent {
    enum Type { Sound, Box } type;
    MessageBeep beep = MessageBeep::Exclamation;  // Sound
    BoxRequest box;                               // Box
    bool modeless = false;                        // Box: shown without waiting for the operator
};

// Records boxes instead of showing them and answers from a queue (OK when
// the queue is empty). onPresent runs while a modal "box is open"; a
// modeless box stays "open" until CloseModeless.
class RecordingBoxes : public BoxPresenter {
public:
    explicit RecordingBoxes(std::vector<OperatorEvent>* events) : events_(events) {}
    BoxAnswer Present(QWidget*, const BoxRequest& request) override
    {
        events_->push_back({OperatorEvent::Box, MessageBeep::Exclamation, request, false});
        if (onPresent) onPresent(request);
        if (answers.empty()) return BoxAnswer::Ok;
        const BoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void PresentModeless(QWidget*, const BoxRequest& request, std::function<void()> closed) override
    {
        events_->push_back({OperatorEvent::Box, MessageBeep::Exclamation, request, true});
        if (onPresentModeless) onPresentModeless(request);
        openModeless_.push_back(std::move(closed));
    }
    // The operator closes every modeless box still open, oldest first.
    void CloseModeless()
    {
        std::vector<std::function<void()>> open;
        open.swap(openModeless_);
        for (auto& closed : open)
            if (closed) closed();
    }
    size_t ModelessOpen() const { return openModeless_.size(); }

    std::deque<BoxAnswer> answers;
    std::function<void(const BoxRequest&)> onPresent;
    std::function<void(const BoxRequest&)> onPresentModeless;

private:
    std::vector<OperatorEvent>* events_;
    std::vector<std::function<void()>> openModeless_;
};

class RecordingSounds : public SoundPlayer {
public:
    explicit RecordingSounds(std::vector<OperatorEvent>* events) : events_(events) {}
    void Play(MessageBeep beep) override { events_->push_back({OperatorEvent::Sound, beep, {}}); }

private:
    std::vector<OperatorEvent>* events_;
};

// Answers the file dialogs from a queue (cancel when empty) and records
// what each one was asked with.
class RecordingFileDialogs : public FileDialogs {
public:
    QString OpenFile(QWidget*, const FileDialogRequest& request) override { return Answer(request, false); }
    QString SaveFile(QWidget*, const FileDialogRequest& request) override { return Answer(request, true); }

    struct Seen {
        FileDialogRequest request;
        bool save;
    };
    std::vector<Seen> seen;
    std::deque<QString> answers;

private:
    QString Answer(const FileDialogRequest& request, bool save)
    {
        seen.push_back({request, save});
        if (answers.empty()) return {};
        const QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class RecordingBrowser : public WebBrowser {
public:
    bool Open(const std::string& address) override
    {
        opened.push_back(address);
        return true;
    }
    std::vector<std::string> opened;
};
