/*
 * Gives the network commands a Qt event loop around an HttpClient for a single request, and turns
 * the online services' message boxes into printed text that never says yes and never opens an
 * address.
 */
#include "cli/CliWeb.h"

#include <QCoreApplication>
#include <cstdio>

#include "net/HttpClient.h"
#include "log/DisplayText.h"

std::string CliPrintable(const std::string& text)
{
    return EscapeControlsKeepingLines(text);
}

bool CliWebDialogs::ShowWebMessage(const std::string& text, const std::string& title, bool askYesNo, int /*kind*/)
{
    std::printf("%s\n%s\n", CliPrintable(title).c_str(), CliPrintable(text).c_str());
    if (askYesNo) std::printf("(answered No)\n");
    std::printf("\n");
    std::fflush(stdout);
    return false;
}

bool CliWebDialogs::OpenWebAddress(const std::string& /*address*/)
{
    return false;
}

void CliRunEventLoop(const char* programName, const std::function<void(HttpClient&, std::function<void()>)>& run)
{
    // QCoreApplication keeps a reference to argc and to the argv array, so both stay alive as
    // locals for as long as app exists.
    int argc = 1;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    QCoreApplication app(argc, argv);
    HttpClient client;
    bool finished = false;
    run(client, [&] {
        finished = true;
        QCoreApplication::quit();
    });
    // If run calls its finish function before returning, the quit comes before any loop is
    // running, so exec is skipped instead of waiting with nothing left to end it.
    if (!finished) app.exec();
}
