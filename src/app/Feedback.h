#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class MultipartBody;
class OrvaLog;

// The feedback the operator sends to the maker: what the form asks, how it
// checks the entries, and the multipart request it posts to the software
// service. Free of any toolkit, so that the window and orvabsl send the same.

// What the main window hands to the feedback form, nine texts in this order.
struct WEB_FORM_INFO_TYPE {
    std::string product;            // the main window's caption
    std::string version;            // the firmware title (userText2)
    std::string registeredName;     // empty
    std::string registeredCompany;  // empty
    std::string defaultRecipient;   // the maker's support e-mail address
    std::string attachment1;        // the diagnostic log
    std::string attachment2;
    std::string attachment3;
    std::string startFolder;  // where the file dialog starts: the executable's folder
};

// The form info the main window fills: caption, the firmware title, the
// support address, the diagnostic log and the executable's folder.
WEB_FORM_INFO_TYPE MainWindowFormInfo(const std::string& caption, const std::string& firmwareTitle,
                                      const std::string& errorFilePath);

// Where the feedback goes on the software service, and the path asked for
// to see that the service can be reached.
inline constexpr const char* kFeedbackScriptPath = "/php-bin/app_feedback.php";
inline constexpr const char* kServiceReachPath = "/";
// What a successful answer of the script holds.
inline constexpr const char* kFeedbackAnswerMark = "Script Completed";

// The diagnostic log is cut to its last bytes before it is sent.
inline constexpr unsigned kFeedbackLogBytes = 32768;
// The largest file the operator may send with the feedback (7 MiB).
inline constexpr std::uint64_t kFeedbackFileMax = 7ull * 1024 * 1024;
// The upload fails when it moves fewer bytes than this (sent and received
// together) within the window: a server that takes or gives a byte every
// few seconds would hold it for ever, while a 7 MiB upload on a slow line
// moves far more.
inline constexpr long long kFeedbackMinBytesMoved = 1024;
inline constexpr int kFeedbackMovedWindowMs = 30000;
// Above this size an upload shows its progress (2 MiB).
inline constexpr std::int64_t kUploadProgressShown = 2 * 1024 * 1024;

// Results of a send.
inline constexpr int kFeedbackSent = 1;
inline constexpr int kFeedbackFileNotAdded = 0;  // the operator's file could not be read; already told
inline constexpr int kFeedbackSendError = -1000;

// The lists of the form.
inline constexpr const char* kRespondViaItems[] = {
    "No response necessary", "Email", "Telephone (morning is best)", "Telephone (mid day is best)",
    "Telephone (afternoon is best)"};
inline constexpr int kRespondViaCount = 5;
inline constexpr int kRespondViaEmail = 1;  // the item chosen when the form is shown
inline constexpr const char* kFeedbackTypeItems[] = {"General Feedback", "Feature Suggestion", "Bug Report",
                                                     "Other"};
inline constexpr int kFeedbackTypeCount = 4;

// The caption of a "Please respond via" item; "Unknown RespondVia" for none.
std::string RespondViaText(int item);

// What the chosen feedback type sets: its name in the subject and messages,
// the description label and the (hidden) error-log check box. Item -1 (none
// chosen) gives "General Feedback" with the box set.
struct FeedbackType {
    std::string name;
    std::string description;
    bool errorLog = false;
};
FeedbackType FeedbackTypeFor(int item);

// What the operator entered.
struct FeedbackEntries {
    std::string name;
    std::string company;
    std::string email;
    std::string telephone;
    int respondVia = kRespondViaEmail;  // item of kRespondViaItems, -1 for none
    std::string typeName = "General Feedback";
    std::string description;
    std::string emailTo;   // the representative's address; empty for the default recipient
    std::string sendFile;  // full path of the operator's file; empty for none
};

// The control that takes the focus after a refused entry.
enum class FeedbackFocus { None, Name, Telephone, EmailTo, Email };

struct FeedbackProblem {
    FeedbackFocus focus = FeedbackFocus::None;  // None: the entries are fine
    std::string title;
    std::string text;
};

// The four checks, in order: a name; a telephone number or e-mail address
// unless no response is wanted; an "@" in the representative's address; an
// "@" and no blank in the operator's address.
FeedbackProblem CheckFeedbackEntries(const FeedbackEntries& entries);

// The text fields of the request, in the order they are posted.
using FormFields = std::vector<std::pair<std::string, std::string>>;
FormFields FeedbackFields(const WEB_FORM_INFO_TYPE& info, const FeedbackEntries& entries,
                          const std::string& installationPath, const std::string& computerInformation);

// A box to show (title empty for none).
struct FeedbackBox {
    std::string title;
    std::string text;
};

// The whole request body: the fields, the attachments of the form info
// (silently left out when they cannot be read) and the operator's file.
// Returns kFeedbackSent when the body is ready, kFeedbackFileNotAdded with
// the box to show when the operator's file could not be read.
int BuildFeedbackBody(const WEB_FORM_INFO_TYPE& info, const FeedbackEntries& entries,
                      const std::string& installationPath, const std::string& computerInformation,
                      MultipartBody* body, FeedbackBox* fileProblem);

// kFeedbackSent when the service answered and the answer holds
// "Script Completed", else kFeedbackSendError.
int FeedbackAnswerResult(bool answered, const std::string& answer);

// The full path of the running executable ("Installation Path").
std::string InstallationPath();

// The log before the form is used: a log with content is cut to its last
// 32768 bytes; an empty or missing one gets the line "Launching web
// feedback with an empty error file." (level 10, the caption as its tag).
void PrepareLogForFeedback(OrvaLog* log, const std::string& caption);

// The texts.
inline constexpr const char* kMissingInformationTitle = "Missing Information";
inline constexpr const char* kBadEmailTitle = "Bad Email Address";
inline constexpr const char* kFileSizeErrorTitle = "File Size Error";
inline constexpr const char* kFileReadErrorTitle = "Error Reading File";
inline constexpr const char* kFeedbackSentTitle = "Feedback Successfully Sent";
inline constexpr const char* kFeedbackErrorTitle = "Error Sending Feedback";
inline constexpr const char* kInternetAccessErrorTitle = "Internet Access Error";
std::string FileSizeErrorText(const std::string& fileName, std::uint64_t size);
// error: the system's error number of the failed read.
std::string FileReadErrorText(const std::string& fileName, int error);
std::string FeedbackSentText(const std::string& typeName);
std::string FeedbackErrorText(const std::string& typeName, const std::string& lastError);
std::string InternetAccessErrorText(const std::string& message);
