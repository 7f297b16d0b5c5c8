#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The check against the maker's version service for firmware newer than the
// one this updater programs. The exchange itself (an HTTP GET of a small text
// document) belongs to the front end; what the document says, what the
// operator is told and which address may be handed to the web browser is
// decided here, free of any toolkit.

// Results of the check besides the version found.
inline constexpr int kVersionCheckConnectError = -1001;  // the request failed
inline constexpr int kVersionCheckParseError = -1002;    // the document is not understood

// The address of a version document is at most this long.
inline constexpr std::size_t kVersionAddressMax = 999;

// A version document is a few lines: one larger than this is refused as it
// arrives, and the whole request ends after the deadline even when the
// server keeps sending a byte now and then.
inline constexpr long long kVersionDocumentMaxBytes = 64 * 1024;
inline constexpr int kVersionCheckDeadlineMs = 60000;

// The headers every request to the maker's services carries.
inline constexpr const char* kWebAccept = "text/html, */*";
inline constexpr const char* kWebUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// The message box of the online services and the operator's web browser.
// Kinds: 0 warning, 1 error, 2 information, 3 confirmation.
class WebDialogs {
public:
    virtual ~WebDialogs() = default;
    // A modal box with OK alone, or Yes (the default) and No when askYesNo
    // is set; the kind's sound is played just before it. Nothing is logged.
    // True only when the operator answered Yes.
    virtual bool ShowWebMessage(const std::string& text, const std::string& title, bool askYesNo, int kind) = 0;
    // Hands an address that IsOpenableWebAddress accepted to the web
    // browser. False when the desktop could not open it.
    virtual bool OpenWebAddress(const std::string& address) = 0;
};

// What a version document says: the newest version, then one separating
// character (or CR LF), then the address of the firmware or of a page about
// it, starting with "http".
struct VersionDocument {
    int result = 0;           // 1, or kVersionCheckParseError
    std::string versionText;  // before the address, less its separator, trailing blanks removed
    std::uint32_t version = 0;
    std::string address;  // from the first "http", at most 999 characters, trailing blanks removed
    bool directDownload = false;  // the address names a ".exe"
};

VersionDocument ParseVersionDocument(const std::string& document);

// A version text as a version number (major * 100 + minor * 10 + patch):
// a whole number of 10 or more as it stands; otherwise the text read as a
// decimal number, times 100 when below 100, rounded half up. "1.74" and
// "174" give 174, "5" gives 500. False for a text that is no number, a
// negative one, or one too large for a version number.
bool ParseVersionNumber(const std::string& text, std::uint32_t* version);

// Whether an address may be handed to the web browser: an absolute http or
// https address with a host, and without blanks or control characters.
// Anything else (file:, javascript:, a relative path) is not opened.
bool IsOpenableWebAddress(const std::string& address);

// The texts.
inline constexpr const char* kVersionErrorTitle = "Version Check Error";
inline constexpr const char* kNewVersionTitle = "New Version Available";
inline constexpr const char* kBrowserErrorTitle = "Web Browser Launch Error";
inline constexpr const char* kVersionFinderTitle = "Version Finder";
std::string VersionConnectErrorText(const std::string& message);
std::string VersionParseErrorText(int code);
std::string NewVersionQuestion(const std::string& appName, const std::string& address, bool directDownload);
std::string BrowserLaunchErrorText(const std::string& appName, const std::string& address);
std::string LatestVersionText(const std::string& appName);
std::string NewerThanServiceText(const std::string& appName);

// Whether a check takes place at all: not without a document path, nor for
// firmware without a version number (a loaded file whose name had none).
bool VersionCheckWanted(std::uint32_t currentVersion, const std::string& path);

// The answer of the version service as the front end got it.
struct WebReply {
    bool ok = false;    // an answer with a success status arrived
    std::string body;   // the document
    std::string error;  // why the request failed (ok false); may be empty
};

struct VersionCheckOutcome {
    int result = 0;  // the version found, or kVersionCheckConnectError / kVersionCheckParseError
    VersionDocument document;
};

// Everything after the request: reads the document and tells the operator.
// A failure is shown only when not silent. A newer version is offered in
// both cases, and on Yes its address goes to the browser when
// IsOpenableWebAddress allows it; an address that is refused or that the
// desktop fails to open gets the "Web Browser Launch Error" box. The
// latest-version and newer-than-the-service boxes are shown only when not
// silent.
VersionCheckOutcome FinishVersionCheck(const WebReply& reply, std::uint32_t currentVersion, bool silent,
                                       const std::string& appName, WebDialogs& dialogs);
