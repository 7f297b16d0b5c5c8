// The version document, the comparison with the firmware carried, what the
// operator is told in the silent and the manual check, and which addresses
// may reach the web browser.
#include <gtest/gtest.h>

#include <string>

#include "app/VersionCheck.h"
#include "unit/app/RecordingWebDialogs.h"

namespace {

const std::string kApp = "Tallix Firmware Updater";
const std::string kExe = "https://downloads.corvane.example/Tallix-1-74.exe";

WebReply Document(const std::string& body)
{
    return WebReply{true, body, {}};
}

}  // namespace

struct DocumentCase {
    const char* document;
    int result;
    const char* versionText;
    unsigned version;
    const char* address;
    bool direct;
};

class VersionDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(VersionDocumentTest, ReadsVersionAndAddress)
{
    const DocumentCase& c = GetParam();
    const VersionDocument doc = ParseVersionDocument(c.document);
    EXPECT_EQ(doc.result, c.result);
    if (c.result < 0 && !c.address) return;
    EXPECT_EQ(doc.versionText, c.versionText);
    if (c.result > 0) {
        EXPECT_EQ(doc.version, c.version);
    }
    EXPECT_EQ(doc.address, c.address);
    EXPECT_EQ(doc.directDownload, c.direct);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, VersionDocumentTest,
    ::testing::Values(
        DocumentCase{"1.74 https://d.example/Tallix.exe", 1, "1.74", 174, "https://d.example/Tallix.exe", true},
        // 174 on its own line, CR LF before the address, blanks after it.
        DocumentCase{"174\r\nhttps://d.example/news.html \r\n", 1, "174", 174, "https://d.example/news.html", false},
        DocumentCase{"174\nhttp://d.example/news\n", 1, "174", 174, "http://d.example/news", false},
        // A single digit is a major version: 5 means 5.00.
        DocumentCase{"5 http://d.example/", 1, "5", 500, "http://d.example/", false},
        DocumentCase{"1.7 http://d.example/", 1, "1.7", 170, "http://d.example/", false},
        DocumentCase{"1.745 http://d.example/", 1, "1.745", 175, "http://d.example/", false},
        DocumentCase{"0 http://d.example/", 1, "0", 0, "http://d.example/", false},
        DocumentCase{"no address here", -1002, nullptr, 0, nullptr, false},
        DocumentCase{"", -1002, nullptr, 0, nullptr, false},
        DocumentCase{"latest http://d.example/", -1002, "latest", 0, "http://d.example/", false},
        DocumentCase{"-2 http://d.example/", -1002, "-2", 0, "http://d.example/", false},
        // The address starts at the first "http", whatever comes before it.
        DocumentCase{"1.80 file:///tmp/http/setup.exe", -1002, "1.80 file:///tmp", 0, "http/setup.exe", true},
        DocumentCase{"1.80 http:file:///etc/passwd", 1, "1.80", 180, "http:file:///etc/passwd", false}));

TEST(VersionDocument, AddressIsCutAt999Characters)
{
    const std::string address = "http://d.example/" + std::string(2000, 'a');
    const VersionDocument doc = ParseVersionDocument("1.74 " + address);
    EXPECT_EQ(doc.address, address.substr(0, 999));
}

TEST(VersionNumber, WholeNumbersAndDecimals)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned version;
    };
    const Case cases[] = {{"174", true, 174}, {"1.74", true, 174}, {"5", true, 500},       {"10", true, 10},
                          {"9.5", true, 950}, {"0.5", true, 50},   {"100.4", true, 100},   {"1.745", true, 175},
                          {"abc", false, 0},  {"", false, 0},      {"1,74", false, 0},     {"-1", false, 0},
                          {"1e99", false, 0}, {"99999999999", false, 0}};
    for (const Case& c : cases) {
        std::uint32_t version = 12345;
        EXPECT_EQ(ParseVersionNumber(c.text, &version), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(version, c.version) << c.text;
        }
    }
}

TEST(OpenableAddress, OnlyAbsoluteWebAddressesWithAHost)
{
    const char* good[] = {"http://www.corvane.example/", "https://d.example/Tallix-1-74.exe", "HTTPS://D.EXAMPLE",
                          "http://127.0.0.1:8080/news?x=1#top", "https://[::1]:443/a"};
    for (const char* address : good)
        EXPECT_TRUE(IsOpenableWebAddress(address)) << address;
    const char* bad[] = {"file:///etc/passwd",
                         "javascript:alert(1)",
                         "http:javascript:alert(1)",
                         "http:/d.example/a",
                         "http:///a",
                         "http/setup.exe",
                         "httpx://d.example/",
                         "http://user:secret@d.example/",
                         "http://d.example/a b",
                         "http://d.example/a\nfile:///x",
                         "http://d.example:port/",
                         "http://d\\example/",
                         "ftp://d.example/",
                         ""};
    for (const char* address : bad)
        EXPECT_FALSE(IsOpenableWebAddress(address)) << address;
}

TEST(VersionCheck, NoCheckWithoutPathOrVersion)
{
    EXPECT_TRUE(VersionCheckWanted(173, "/versionfinder/Tallix-C-Firmware.txt"));
    EXPECT_FALSE(VersionCheckWanted(0, "/versionfinder/Tallix-C-Firmware.txt"));
    EXPECT_FALSE(VersionCheckWanted(173, ""));
}

TEST(VersionCheck, NewerDownloadIsOfferedAndOpenedOnYes)
{
    for (const bool silent : {true, false}) {
        RecordingWebDialogs dialogs;
        dialogs.answers = {true};
        const VersionCheckOutcome outcome = FinishVersionCheck(Document("1.74 " + kExe), 173, silent, kApp, dialogs);
        EXPECT_EQ(outcome.result, 174);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, "New Version Available");
        EXPECT_EQ(dialogs.boxes[0].text,
                  "There is newer version of Tallix Firmware Updater available for download.\n\n"
                  "Would you like to download this new version with your web browser now?");
        EXPECT_TRUE(dialogs.boxes[0].askYesNo);
        EXPECT_EQ(dialogs.boxes[0].kind, 2);
        EXPECT_EQ(dialogs.opened, std::vector<std::string>{kExe});
    }
}

TEST(VersionCheck, NewerPageNamesItsAddressAndNoOpensNothing)
{
    RecordingWebDialogs dialogs;
    dialogs.answers = {false};
    const VersionCheckOutcome outcome =
        FinishVersionCheck(Document("174\r\nhttps://www.corvane.example/tallix"), 173, true, kApp, dialogs);
    EXPECT_EQ(outcome.result, 174);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "There is information about a newer version of Tallix Firmware Updater\n"
              "available at https://www.corvane.example/tallix\n\n"
              "Would you like to visit this page with your web browser now?");
    EXPECT_TRUE(dialogs.opened.empty());
}

TEST(VersionCheck, ABrowserThatFailsIsReportedEvenWhenSilent)
{
    RecordingWebDialogs dialogs;
    dialogs.answers = {true};
    dialogs.browserStarts = false;
    FinishVersionCheck(Document("1.74 " + kExe), 173, true, kApp, dialogs);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].title, "Web Browser Launch Error");
    EXPECT_EQ(dialogs.boxes[1].text, "Tallix Firmware Updater had trouble launching your web browser.\n"
                                     "Please try manually going to:\n" +
                                         kExe);
    EXPECT_FALSE(dialogs.boxes[1].askYesNo);
    EXPECT_EQ(dialogs.boxes[1].kind, 0);
}

TEST(VersionCheck, AnAddressThatIsNoWebAddressIsNeverOpened)
{
    const char* documents[] = {"1.80 http:file:///etc/passwd", "1.80 httpfile:///tmp/setup.exe",
                               "1.80 http:javascript:alert(document.cookie)",
                               "1.80\r\nhttp:/relative/page", "1.80 http://user:pw@evil.example/"};
    for (const char* document : documents) {
        RecordingWebDialogs dialogs;
        dialogs.answers = {true};
        const VersionCheckOutcome outcome = FinishVersionCheck(Document(document), 173, false, kApp, dialogs);
        EXPECT_EQ(outcome.result, 180) << document;
        EXPECT_TRUE(dialogs.opened.empty()) << document;
        ASSERT_EQ(dialogs.boxes.size(), 2u) << document;
        EXPECT_EQ(dialogs.boxes[1].title, "Web Browser Launch Error") << document;
    }
}

TEST(VersionCheck, EqualAndOlderVersionsAreReportedInTheManualCheckOnly)
{
    struct Case {
        const char* document;
        unsigned current;
        const char* text;
    };
    const Case cases[] = {
        {"1.74 http://d.example/a.exe", 174, "You are using the latest version of Tallix Firmware Updater."},
        {"1.72 http://d.example/a.exe", 173,
         "You are running a newer version of Tallix Firmware Updater\nthan is available from Halvorn Group's web site."},
        // 5 means 500: the same as a current 500.
        {"5 http://d.example/page", 500, "You are using the latest version of Tallix Firmware Updater."},
    };
    for (const Case& c : cases) {
        RecordingWebDialogs manual;
        EXPECT_GT(FinishVersionCheck(Document(c.document), c.current, false, kApp, manual).result, 0);
        ASSERT_EQ(manual.boxes.size(), 1u) << c.document;
        EXPECT_EQ(manual.boxes[0].title, "Version Finder");
        EXPECT_EQ(manual.boxes[0].text, c.text);
        EXPECT_EQ(manual.boxes[0].kind, 2);
        EXPECT_FALSE(manual.boxes[0].askYesNo);

        RecordingWebDialogs silent;
        FinishVersionCheck(Document(c.document), c.current, true, kApp, silent);
        EXPECT_TRUE(silent.boxes.empty()) << c.document;
    }
}

TEST(VersionCheck, FailuresAreShownInTheManualCheckOnly)
{
    struct Case {
        WebReply reply;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {WebReply{false, {}, "Connection refused"}, -1001,
         "Error connecting to Halvorn Group's version check service.\n"
         "This feature requires your computer to be connected \n"
         "to the internet.\n\n\nPlease make a connection to the internet and try again.\n\nError: Connection refused"},
        {WebReply{false, {}, {}}, -1001,
         "Error connecting to Halvorn Group's version check service.\n"
         "This feature requires your computer to be connected \n"
         "to the internet.\n\n\nPlease make a connection to the internet and try again."},
        {Document("1.74 without an address"), -1002,
         "Error parsing the version information returned by \n"
         "Halvorn Group's version check service.\n[error -1002]\n\nPlease try again or contact Halvorn for help."},
    };
    for (const Case& c : cases) {
        RecordingWebDialogs manual;
        EXPECT_EQ(FinishVersionCheck(c.reply, 173, false, kApp, manual).result, c.result);
        ASSERT_EQ(manual.boxes.size(), 1u);
        EXPECT_EQ(manual.boxes[0].title, "Version Check Error");
        EXPECT_EQ(manual.boxes[0].text, c.text);
        EXPECT_EQ(manual.boxes[0].kind, 1);
        EXPECT_FALSE(manual.boxes[0].askYesNo);

        RecordingWebDialogs silent;
        EXPECT_EQ(FinishVersionCheck(c.reply, 173, true, kApp, silent).result, c.result);
        EXPECT_TRUE(silent.boxes.empty());
    }
}
