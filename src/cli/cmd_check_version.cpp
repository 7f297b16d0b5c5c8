// orvabsl check-version: asks the maker's version service, as
// Help > "Check for Newer Firmware Version" does, whether newer firmware
// than this build's (or than a given version) is available.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/AppPaths.h"
#include "app/Deployment.h"
#include "app/UpdaterState.h"
#include "app/VersionCheck.h"
#include "cli/CliSupport.h"
#include "cli/CliWeb.h"
#include "instrument/InstrumentKind.h"
#include "base/OrvaResult.h"
#include "net/HttpClient.h"
#include "net/OnlineServices.h"
#include "log/DisplayText.h"

namespace {

int RunCheckVersion(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"check-version", RunCheckVersion});

// The whole text must be decimal digits: "174" gives 174, while "1.74" stops at the dot, so stop
// is not end and the read fails. Empty text and values too large for 32 bits also fail.
bool ReadVersion(const std::string& text, std::uint32_t* version)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *version);
    return !text.empty() && error == std::errc() && stop == end;
}

int RunCheckVersion(const CliArgs& args)
{
    // This build's own firmware version is compared unless --current gives another one.
    std::uint32_t current = kBuiltInFirmwareVersion;
    if (args.Has("--current") && !ReadVersion(args.Get("--current"), &current))
        return CliFail(kResultBadArgument, "--current: \"" + args.Get("--current") +
                                               "\" is not a version number (1.74 is written 174)");
    const std::string path = kBuildVersionFinderPath;
    // When VersionCheckWanted declines, nothing is sent and the command still ends with status 0.
    if (!VersionCheckWanted(current, path)) {
        std::printf("no check: firmware without a version number is not compared\n");
        return 0;
    }

    const std::string appName = WindowCaption(KindDisplayName(kBuildKind));
    const std::string address = ServiceAddress(VersionServiceBase(), path);
    CliWebDialogs dialogs;
    VersionCheckOutcome outcome;
    std::string requestError;
    // CliRunRequest returns only once done has been called, so outcome and requestError, captured
    // by reference, are filled before they are read below.
    CliRunRequest("orvabsl", [&](HttpClient& client, std::function<void()> done) {
        RequestVersionDocument(client, path, [&, done](const WebReply& reply) {
            requestError = reply.error;
            outcome = FinishVersionCheck(reply, current, false, appName, dialogs);
            done();
        });
    });

    // The connection failure is tested before any other negative result, so only this case names
    // the reply's error. Credentials are removed from the address before it is printed.
    if (outcome.result == kVersionCheckConnectError)
        return CliFail(outcome.result, "the version service at " + CliPrintable(AddressWithoutCredentials(address)) +
                                           " could not be reached" +
                                           (requestError.empty() ? "" : ": " + EscapeControls(requestError)));
    if (outcome.result < 0)
        return CliFail(outcome.result, "the version document at " + CliPrintable(AddressWithoutCredentials(address)) + " could not be read");
    std::printf("version found: %d\n", outcome.result);
    // An address is printed only for a newer version: with current 173 and a document version of
    // 174 it appears, but with 174 against 174 it does not.
    if (current < outcome.document.version)
        std::printf("%s: %s\n", outcome.document.directDownload ? "download" : "page",
                    EscapeControls(outcome.document.address).c_str());
    return 0;
}

}  // namespace
