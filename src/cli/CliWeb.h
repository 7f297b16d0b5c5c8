#pragma once

// What the commands that talk to the maker's web services share: an event
// loop for the HTTP client, and the message boxes of the online services
// turned into printed text.

#include <string>

#include "app/VersionCheck.h"

class HttpClient;

// Text from the network made safe for a terminal: line feeds stay, every
// other control character is shown as \xNN.
std::string CliPrintable(const std::string& text);

// The boxes on stdout: the title on a line, the text, a blank line. A
// question is answered No, and nothing is ever opened.
class CliWebDialogs : public WebDialogs {
public:
    bool ShowWebMessage(const std::string& text, const std::string& title, bool askYesNo, int kind) override;
    bool OpenWebAddress(const std::string& address) override;
};

// Runs one request: start is given the client and a function to call with
// the reply; the event loop runs until that function is called.
// programName: argv[0], for the Qt application object.
template <typename Start>
void CliRunRequest(const char* programName, Start start);

// Implementation detail of CliRunRequest.
#include <functional>
void CliRunEventLoop(const char* programName, const std::function<void(HttpClient&, std::function<void()>)>& run);

template <typename Start>
void CliRunRequest(const char* programName, Start start)
{
    CliRunEventLoop(programName, [&](HttpClient& client, std::function<void()> done) { start(client, done); });
}
