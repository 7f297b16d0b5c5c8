/*
 * Turns the version service's text document into a version number and an address, decides which
 * address may reach the web browser, and builds every text the operator sees. FinishVersionCheck
 * drives the rest: it parses the reply body with ParseVersionDocument, which splits the text at
 * the first "http" and reads the part before it with ParseVersionNumber. It then compares that
 * number with the running version and picks the box that WebDialogs shows. An address reaches
 * OpenWebAddress only after IsOpenableWebAddress has passed it.
 */
#include "app/VersionCheck.h"
#include "log/DisplayText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The same six characters isspace treats as blank in the C locale, tested directly so the current
// locale cannot change the result.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string TrimRight(std::string text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
    return text;
}

std::string TrimLeft(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    return text.substr(start);
}

// The whole text as a signed whole number; false when anything else is in it.
bool ReadWholeNumber(const std::string& text, long long* number)
{
    // from_chars takes a leading minus but not a plus, so one plus is skipped here; empty text or
    // a lone "+" gives false.
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    // The number must use up the whole text, so "12a" fails; a value too large for long long gives
    // result_out_of_range and so false.
    const auto [end, error] = std::from_chars(first, last, *number);
    return error == std::errc() && end == last;
}

// The whole text as a decimal number with a "." as its point.
bool ReadDecimal(const std::string& text, double* number)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    // The general format takes both "1.74" and "1.7e2"; isfinite refuses the "inf" and "nan" that
    // from_chars also accepts.
    const auto [end, error] = std::from_chars(first, last, *number, std::chars_format::general);
    return error == std::errc() && end == last && std::isfinite(*number);
}

bool IsHostCharacter(char c)
{
    // The cast keeps bytes above 127 from reaching isalnum as negative values; a byte of that kind
    // is not a host character.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool ParseVersionNumber(const std::string& rawText, std::uint32_t* version)
{
    // Traces: "174\r" is read whole as 174; "5" is whole but below 10, so it goes to the decimal
    // path and gives 500; "-3" goes the same way and is refused as negative.
    const std::string text = TrimLeft(TrimRight(rawText));
    long long whole = 0;
    if (!ReadWholeNumber(text, &whole)) whole = 0;
    if (whole >= 10) {
        if (whole > std::numeric_limits<std::uint32_t>::max()) return false;
        *version = static_cast<std::uint32_t>(whole);
        return true;
    }
    double x = 0;
    if (!ReadDecimal(text, &x)) return false;
    if (x < 0) return false;
    // Major.minor forms are scaled: 1.74 * 100 is 173.99999999999997 as a double, and adding 0.5
    // before floor gives 174. A value such as 150.4 is not scaled and rounds to 150.
    if (x < 100) x *= 100;
    const double rounded = std::floor(x + 0.5);
    // Checked before the cast, because converting an out-of-range double to an unsigned integer is
    // undefined behaviour.
    if (rounded > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return false;
    *version = static_cast<std::uint32_t>(rounded);
    return true;
}

VersionDocument ParseVersionDocument(const std::string& document)
{
    VersionDocument parsed;
    // Only the first "http" in the text counts; without one the result is a parse error and the
    // other fields stay empty.
    const size_t at = document.find("http");
    if (at == std::string::npos) {
        parsed.result = kVersionCheckParseError;
        return parsed;
    }
    // The one separating character before the address is not part of the
    // version; with CR LF the CR left over goes with the trailing blanks.
    parsed.versionText = TrimRight(document.substr(0, at == 0 ? 0 : at - 1));
    // The address is cut to kVersionAddressMax characters before trimming, and ".exe" anywhere in
    // it, a query included, marks a direct download.
    parsed.address = TrimRight(document.substr(at, kVersionAddressMax));
    parsed.directDownload = parsed.address.find(".exe") != std::string::npos;
    parsed.result = ParseVersionNumber(parsed.versionText, &parsed.version) ? 1 : kVersionCheckParseError;
    return parsed;
}

bool IsOpenableWebAddress(const std::string& address)
{
    // The cast lets bytes of 0x80 and above through; space, control characters, DEL and backslash
    // reject the whole address.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '\\') return false;
    size_t start = 0;
    if (StartsWithNoCase(address, "http://")) {
        start = 7;
    } else if (StartsWithNoCase(address, "https://")) {
        start = 8;
    } else {
        return false;
    }
    const size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Credentials in the address are not passed on.
    if (authority.find('@') != std::string::npos) return false;
    std::string host = authority;
    std::string port;
    // A bracketed host may hold only hex digits, colons and dots, "[]" is refused, and anything
    // after ']' must be a port beginning with ':'. The host keeps its brackets.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos || close == 1) return false;
        for (size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        port = host.substr(close + 1);
        if (!port.empty() && port[0] != ':') return false;
        host = host.substr(0, close + 1);
    } else {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
        if (host.empty()) return false;
        for (const char c : host)
            if (!IsHostCharacter(c)) return false;
    }
    if (!port.empty()) {
        // The port text includes its colon, so 2 to 6 characters means 1 to 5 digits.
        if (port.size() < 2 || port.size() > 6) return false;
        for (size_t i = 1; i < port.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
    }
    return true;
}

std::string VersionConnectErrorText(const std::string& message)
{
    std::string text =
        "Error connecting to Halvorn Group's version check service.\n"
        "This feature requires your computer to be connected \n"
        "to the internet.\n"
        "\n\nPlease make a connection to the internet and try again.";
    // The request's error text is escaped before it is shown; an empty one adds nothing.
    if (!message.empty()) text += "\n\nError: " + EscapeControls(message);
    return text;
}

std::string VersionParseErrorText(int code)
{
    return "Error parsing the version information returned by \n"
           "Halvorn Group's version check service.\n"
           "[error " +
           std::to_string(code) +
           "]"
           "\n\nPlease try again or contact Halvorn for help.";
}

std::string NewVersionQuestion(const std::string& appName, const std::string& address, bool directDownload)
{
    if (directDownload)
        return "There is newer version of " + appName + " available for download." +
               "\n\nWould you like to download this new version with your web browser now?";
    // The address is the service's text: shown escaped, it cannot start
    // lines of its own in the box or on a terminal.
    return "There is information about a newer version of " + appName + "\navailable at " + EscapeControls(address) +
           "\n\nWould you like to visit this page with your web browser now?";
}

std::string BrowserLaunchErrorText(const std::string& appName, const std::string& address)
{
    return appName + " had trouble launching your web browser.\n" + "Please try manually going to:\n" +
           EscapeControls(address);
}

std::string LatestVersionText(const std::string& appName)
{
    return "You are using the latest version of " + appName + ".";
}

std::string NewerThanServiceText(const std::string& appName)
{
    return "You are running a newer version of " + appName + "\nthan is available from Halvorn Group's web site.";
}

bool VersionCheckWanted(std::uint32_t currentVersion, const std::string& path)
{
    return !path.empty() && currentVersion != 0;
}

VersionCheckOutcome FinishVersionCheck(const WebReply& reply, std::uint32_t currentVersion, bool silent,
                                       const std::string& appName, WebDialogs& dialogs)
{
    VersionCheckOutcome outcome;
    if (!reply.ok) {
        outcome.result = kVersionCheckConnectError;
    } else {
        outcome.document = ParseVersionDocument(reply.body);
        // A version is capped at the largest int so that it cannot read as negative; a document's
        // failure keeps its own negative code.
        outcome.result = outcome.document.result < 0 ? outcome.document.result
                                                     : static_cast<int>(std::min<std::uint32_t>(
                                                           outcome.document.version,
                                                           static_cast<std::uint32_t>(std::numeric_limits<int>::max())));
    }

    // Both failure codes are negative. Unless silent they are shown with kind 1 (error), and the
    // outcome is returned either way.
    if (outcome.result < 0) {
        if (!silent) {
            const std::string text = outcome.result == kVersionCheckConnectError
                                         ? VersionConnectErrorText(reply.error)
                                         : VersionParseErrorText(outcome.result);
            dialogs.ShowWebMessage(text, kVersionErrorTitle, false, 1);
        }
        return outcome;
    }

    const VersionDocument& doc = outcome.document;
    // The offer of a newer version is made even when silent; only Yes, the default, leads on to
    // the browser.
    if (currentVersion < doc.version) {
        if (dialogs.ShowWebMessage(NewVersionQuestion(appName, doc.address, doc.directDownload), kNewVersionTitle,
                                   true, 2)) {
            // Only a plain web address reaches the desktop: the document
            // comes from the network and must not start anything else.
            const bool opened = IsOpenableWebAddress(doc.address) && dialogs.OpenWebAddress(doc.address);
            if (!opened)
                dialogs.ShowWebMessage(BrowserLaunchErrorText(appName, doc.address), kBrowserErrorTitle, false, 0);
        }
    } else if (currentVersion == doc.version) {
        if (!silent) dialogs.ShowWebMessage(LatestVersionText(appName), kVersionFinderTitle, false, 2);
    } else if (!silent) {
        dialogs.ShowWebMessage(NewerThanServiceText(appName), kVersionFinderTitle, false, 2);
    }
    return outcome;
}
