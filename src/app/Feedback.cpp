#include "app/Feedback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppPaths.h"
#include "app/Deployment.h"
#include "app/Multipart.h"
#include "log/OrvaLog.h"

WEB_FORM_INFO_TYPE MainWindowFormInfo(const std::string& caption, const std::string& firmwareTitle,
                                      const std::string& errorFilePath)
{
    WEB_FORM_INFO_TYPE info;
    info.product = caption;
    info.version = firmwareTitle;
    info.defaultRecipient = SupportEmail();
    info.attachment1 = errorFilePath;
    info.startFolder = ExecutableFolder();
    return info;
}

std::string RespondViaText(int item)
{
    if (item < 0 || item >= kRespondViaCount) return "Unknown RespondVia";
    return kRespondViaItems[item];
}

FeedbackType FeedbackTypeFor(int item)
{
    switch (item) {
        case 0:
            return {"General Feedback", "Please describe the feedback below", false};
        case 1:
            return {"Feature Suggestion", "Please describe the feature suggestion below", false};
        case 2:
            return {"Bug Report", "Please describe the bug or issue below", true};
        case 3:
            return {"Other Feedback", "Please describe the other feedback below", false};
        default:
            return {"General Feedback", "Please describe the feedback below", true};
    }
}

FeedbackProblem CheckFeedbackEntries(const FeedbackEntries& entries)
{
    if (entries.name.empty())
        return {FeedbackFocus::Name, kMissingInformationTitle, "Please enter your name in the name field"};
    if (entries.email.empty() && entries.telephone.empty() && entries.respondVia != 0)
        return {FeedbackFocus::Telephone, kMissingInformationTitle,
                "Please enter your phone number or email address so Halvorn Group "
                "can respond to your feedback."};
    if (!entries.emailTo.empty() && entries.emailTo.find('@') == std::string::npos)
        return {FeedbackFocus::EmailTo, kBadEmailTitle,
                "The email address you entered for your Halvorn Group\n"
                "Representative isn't complete.\n\n"
                "Please enter a complete email address including\n"
                "the '@' symbol and domain name."};
    const bool hasBlank = entries.email.find(' ') != std::string::npos;
    if (!entries.email.empty() && (entries.email.find('@') == std::string::npos || hasBlank)) {
        std::string text =
            "The email address you entered doesn't seem to be correct.\n\n"
            "Please enter a complete email address including\n"
            "the '@' symbol and domain name.";
        if (hasBlank) text += "\n\nPlease remove any space characters in the email address.";
        return {FeedbackFocus::Email, kBadEmailTitle, text};
    }
    return {};
}

FormFields FeedbackFields(const WEB_FORM_INFO_TYPE& info, const FeedbackEntries& entries,
                          const std::string& installationPath, const std::string& computerInformation)
{
    return {
        {"EmailTo", entries.emailTo.empty() ? info.defaultRecipient : entries.emailTo},
        {"EmailSubject", info.product + " " + entries.typeName},
        {"Name", entries.name},
        {"Company Name", entries.company},
        {"Email", entries.email},
        {"Telephone", entries.telephone},
        {"Respond Via", RespondViaText(entries.respondVia)},
        {"Registered Name", info.registeredName},
        {"Registered Company", info.registeredCompany},
        {"Software Version", info.product + " version " + info.version},
        {"Installation Path", installationPath},
        {"Computer Information", computerInformation},
        {"Feedback", entries.description},
    };
}

int BuildFeedbackBody(const WEB_FORM_INFO_TYPE& info, const FeedbackEntries& entries,
                      const std::string& installationPath, const std::string& computerInformation,
                      MultipartBody* body, FeedbackBox* fileProblem)
{
    for (const auto& [name, value] : FeedbackFields(info, entries, installationPath, computerInformation))
        body->AddField(name, value);
    // The attachments of the form info go along when they can be read.
    for (const std::string* attachment : {&info.attachment1, &info.attachment2, &info.attachment3})
        if (!attachment->empty()) body->AddFile(*attachment, kFeedbackFileMax);
    if (!entries.sendFile.empty()) {
        const int error = body->AddFile(entries.sendFile, kFeedbackFileMax);
        if (error != 0) {
            const std::string name = FileBaseName(entries.sendFile);
            if (error == EFBIG) {
                // The file grew past the limit after it was chosen.
                std::uint64_t size = kFeedbackFileMax + 1;
                struct stat info {};
                if (::stat(entries.sendFile.c_str(), &info) == 0 && info.st_size > 0)
                    size = static_cast<std::uint64_t>(info.st_size);
                *fileProblem = {kFileSizeErrorTitle, FileSizeErrorText(name, size)};
            } else {
                *fileProblem = {kFileReadErrorTitle, FileReadErrorText(name, error)};
            }
            return kFeedbackFileNotAdded;
        }
    }
    return kFeedbackSent;
}

int FeedbackAnswerResult(bool answered, const std::string& answer)
{
    return answered && answer.find(kFeedbackAnswerMark) != std::string::npos ? kFeedbackSent : kFeedbackSendError;
}

std::string InstallationPath()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

void PrepareLogForFeedback(OrvaLog* log, const std::string& caption)
{
    if (!log) return;
    if (log->GetLogSize() > 0) {
        log->TrimLog(kFeedbackLogBytes);
    } else {
        log->LogMessage(10, caption.c_str(), "Launching web feedback with an empty error file.");
    }
}

std::string FileSizeErrorText(const std::string& fileName, std::uint64_t size)
{
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(size) / 1048576.0);
    return "The file \"" + fileName + "\" is too big.\n\n" +
           "The maximun file size you can send with your feedback\n" + "is 8 megabytes (this file is " + megabytes +
           " MB)." + "\n\nPlease choose a different file to send.";
}

std::string FileReadErrorText(const std::string& fileName, int error)
{
    const std::string start = "Error sending the file \"" + fileName + "\". ";
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return start + "\nThe file is empty or can't be found on the system." +
                   "\n\nPlease check your file name and try again.";
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:
            return start + "\nThe file is open and in use with another application." +
                   "\n\nPlease close the file and try again.";
        default: {
            std::string text = start + "\n\nPlease try again.";
            const char* message = error ? std::strerror(error) : "";
            if (message && message[0]) text += std::string("\n\nError: ") + message;
            return text;
        }
    }
}

std::string FeedbackSentText(const std::string& typeName)
{
    return "Thank you for submitting your " + typeName + ".";
}

std::string FeedbackErrorText(const std::string& typeName, const std::string& lastError)
{
    std::string text = "There was an error trying to send your " + typeName + " to Halvorn Group.\n\nPlease try again.";
    if (!lastError.empty()) text += "\n\nError: " + lastError;
    return text;
}

std::string InternetAccessErrorText(const std::string& message)
{
    std::string text =
        "Error connecting to Halvorn Group's customer feedback internet service.\n\n"
        "This feature requires your computer to be connected to the internet\n"
        "and be able to contact Halvorn Group's Web Site (" +
        PublicWebSiteHost() + ")." + "\n\nPlease make a connection to the internet and try again.";
    if (!message.empty()) text += "\n\nError: " + message;
    return text;
}
