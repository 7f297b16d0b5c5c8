// orvabsl feedback: sends feedback to the maker as the window's feedback form
// does, with the same checks, the same request and the diagnostic log.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "app/AppPaths.h"
#include "app/ComputerInfo.h"
#include "app/Deployment.h"
#include "app/Feedback.h"
#include "app/Multipart.h"
#include "cli/CliSupport.h"
#include "cli/CliWeb.h"
#include "instrument/InstrumentKind.h"
#include "loader/BuiltInImage.h"
#include "log/DisplayText.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"
#include "net/OnlineServices.h"

namespace {

int RunFeedback(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"feedback", RunFeedback});

// The limit is compared with the description's size in bytes, whether the text came from --message
// or from --message-file.
constexpr size_t kDescriptionMax = 2048;

// Uses the same printing as a web message box, with no question asked, so the command shows the
// form's own title and text.
void PrintBox(const std::string& title, const std::string& text)
{
    CliWebDialogs().ShowWebMessage(text, title, false, 0);
}

// Maps the field that CheckFeedbackEntries flagged to the option that fills that field. None maps
// to an empty string.
const char* OptionFor(FeedbackFocus focus)
{
    switch (focus) {
        case FeedbackFocus::Name:
            return "--name";
        case FeedbackFocus::Telephone:
            return "--phone or --email";
        case FeedbackFocus::EmailTo:
            return "--to";
        case FeedbackFocus::Email:
            return "--email";
        case FeedbackFocus::None:
            break;
    }
    return "";
}

int RunFeedback(const CliArgs& args)
{
    // These map the option words to the numbers the form uses. Both maps are static, so they are
    // built only once.
    static const std::map<std::string, int> respondWays = {
        {"none", 0}, {"email", 1}, {"morning", 2}, {"midday", 3}, {"afternoon", 4}};
    static const std::map<std::string, int> types = {{"general", 0}, {"feature", 1}, {"bug", 2}, {"other", 3}};

    FeedbackEntries entries;
    entries.name = args.Get("--name");
    entries.company = args.Get("--company");
    entries.email = args.Get("--email");
    entries.telephone = args.Get("--phone");
    entries.emailTo = args.Get("--to");
    // Without --respond-via the answer comes by email, and without --type below the feedback is
    // general. Any other word is refused with the list of accepted words.
    const auto way = respondWays.find(args.Get("--respond-via", "email"));
    if (way == respondWays.end())
        return CliFail(kResultBadArgument, "--respond-via: \"" + args.Get("--respond-via") +
                                               "\" is not one of none, email, morning, midday, afternoon");
    entries.respondVia = way->second;
    const auto type = types.find(args.Get("--type", "general"));
    if (type == types.end())
        return CliFail(kResultBadArgument,
                       "--type: \"" + args.Get("--type") + "\" is not one of general, feature, bug, other");
    entries.typeName = FeedbackTypeFor(type->second).name;

    // Exactly one source is accepted: when both options are given, or neither is, the two Has
    // results are equal and the command fails.
    if (args.Has("--message") == args.Has("--message-file"))
        return CliFail(kResultMissingArgument, "give the feedback with either --message or --message-file");
    if (args.Has("--message")) {
        entries.description = args.Get("--message");
    } else {
        const std::string path = args.Get("--message-file");
        const std::string unusable = CliNotARegularFile(path);
        if (!unusable.empty()) return CliFail(CliNotARegularFileCode(path), "--message-file: " + unusable);
        // The file is read in binary mode, so its bytes reach the description unchanged.
        std::ifstream in(path, std::ios::binary);
        if (!in) return CliFail(kResultBadArgument, "--message-file: \"" + path + "\" cannot be read");
        std::ostringstream text;
        text << in.rdbuf();
        entries.description = text.str();
    }
    // The size is checked after the file has been read, so a 3000-byte file fails with "(3000)" in
    // the message.
    if (entries.description.size() > kDescriptionMax)
        return CliFail(kResultBadArgument, "the feedback is longer than " + std::to_string(kDescriptionMax) +
                                               " characters (" + std::to_string(entries.description.size()) + ")");

    // The same checks, in the same order, as the form.
    const FeedbackProblem problem = CheckFeedbackEntries(entries);
    // The form's box is printed first. A missing name or telephone then counts as a missing
    // argument, and any other problem counts as a bad argument.
    if (problem.focus != FeedbackFocus::None) {
        PrintBox(problem.title, problem.text);
        return CliFail(problem.focus == FeedbackFocus::Name || problem.focus == FeedbackFocus::Telephone
                           ? kResultMissingArgument
                           : kResultBadArgument,
                       std::string(OptionFor(problem.focus)) + ": " + problem.title);
    }

    if (args.Has("--attach")) {
        entries.sendFile = args.Get("--attach");
        const std::string unusable = CliNotARegularFile(entries.sendFile);
        if (!unusable.empty()) return CliFail(CliNotARegularFileCode(entries.sendFile), "--attach: " + unusable);
        struct stat info {};
        // If stat fails, this check is skipped. Only a file larger than kFeedbackFileMax gets the
        // form's size box.
        if (::stat(entries.sendFile.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kFeedbackFileMax) {
            PrintBox(kFileSizeErrorTitle,
                     FileSizeErrorText(FileBaseName(entries.sendFile), static_cast<std::uint64_t>(info.st_size)));
            return CliFail(kResultBadArgument, "--attach: the file is larger than 7 MiB");
        }
    }

    const std::string caption = WindowCaption(KindDisplayName(kBuildKind));
    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    PrepareLogForFeedback(log.get(), caption);
    // The log's path goes into the form information, so the log is prepared for feedback before
    // this line.
    const WEB_FORM_INFO_TYPE info = MainWindowFormInfo(caption, kBuiltInImage.title, log->Path());

    MultipartBody body;
    FeedbackBox fileProblem;
    // A failure to build the body is shown as a problem with the attached file, using the box that
    // BuildFeedbackBody filled.
    if (BuildFeedbackBody(info, entries, InstallationPath(), OperatingSystemDescription(), &body, &fileProblem) !=
        kFeedbackSent) {
        PrintBox(fileProblem.title, fileProblem.text);
        return CliFail(kResultBadArgument, "--attach: " + fileProblem.title);
    }

    // As the form does: first see that the service can be reached.
    WebReply reach;
    // The result starts as a send error, so it stays an error unless PostFeedback reports success.
    int result = kFeedbackSendError;
    std::string lastError;
    CliRunRequest("orvabsl", [&](HttpClient& client, std::function<void()> done) {
        // Each path calls done exactly once. The post starts only after the service has answered
        // the reachability check, so an unreachable service is never posted to.
        CheckSoftwareServiceReachable(client, [&, done](const WebReply& reply) {
            reach = reply;
            if (!reply.ok) {
                done();
                return;
            }
            PostFeedback(client, body, [&, done](int sent, const std::string& error) {
                result = sent;
                lastError = error;
                done();
            });
        });
    });

    const std::string service = EscapeControls(AddressWithoutCredentials(SoftwareServiceBase()));
    // Reachability is checked first because, in that case, result and lastError were never set by
    // a post.
    if (!reach.ok) {
        PrintBox(kInternetAccessErrorTitle, InternetAccessErrorText(reach.error));
        return CliFail(kFeedbackSendError, "the feedback service at " + service + " could not be reached" +
                                               (reach.error.empty() ? "" : ": " + CliPrintable(reach.error)));
    }
    if (result != kFeedbackSent) {
        PrintBox(kFeedbackErrorTitle, FeedbackErrorText(entries.typeName, lastError));
        // An empty error text means the post finished without one, but the service did not confirm
        // that it received the feedback.
        return CliFail(kFeedbackSendError,
                       lastError.empty() ? "the feedback service at " + service + " did not confirm the feedback"
                                         : "the feedback could not be sent: " + CliPrintable(lastError));
    }
    PrintBox(kFeedbackSentTitle, FeedbackSentText(entries.typeName));
    return 0;
}

}  // namespace
