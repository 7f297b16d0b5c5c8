// The feedback request: the checks of the entries in their order, the fields
// in the order they are posted, the file parts, the texts of the boxes, the
// computer information and the log cut before it is sent.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/ComputerInfo.h"
#include "app/Deployment.h"
#include "app/Feedback.h"
#include "app/Multipart.h"
#include "log/OrvaLog.h"
#include "support/FileText.h"
#include "support/LocalHttpServer.h"

namespace fs = std::filesystem;

namespace {

// A folder under /tmp made fresh for one test and removed, with every file the test wrote into it,
// when the object goes out of scope.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the trailing six X characters in place, so the pattern has to be a
        // writable array rather than a string literal.
        char pattern[] = "/tmp/orva-feedback-XXXXXX";
        // The returned pointer points into pattern, so it is copied into path_ here, before
        // pattern goes out of scope at the end of the constructor.
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    // Joins a name to the folder and hands back a plain string, so tests can write dir / "log.txt"
    // wherever a file path is wanted.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// The baseline entries that each check case changes, so a case's outcome rests only on the fields
// it alters.
FeedbackEntries Valid()
{
    FeedbackEntries e;
    e.name = "Ada Field";
    e.email = "ada@lab.example";
    return e;
}

}  // namespace

// The first case gets every field wrong but reports only the name, and each later case leaves an
// earlier-checked field wrong too: the first failing check wins, in the order name, a way to
// respond, representative address, own address.
TEST(FeedbackEntriesCheck, TheFourChecksInOrderWithTheirFocus)
{
    struct Case {
        const char* what;
        FeedbackEntries entries;
        FeedbackFocus focus;
        const char* title;
        const char* text;
    };
    // Copies the baseline, applies the case's change to the copy and returns it.
    auto with = [](auto change) {
        FeedbackEntries e = Valid();
        change(e);
        return e;
    };
    const Case cases[] = {
        {"name empty, everything else wrong too", with([](FeedbackEntries& e) {
             e.name.clear();
             e.email = "a b";
             e.emailTo = "rep";
         }),
         FeedbackFocus::Name, "Missing Information", "Please enter your name in the name field"},
        {"no way to respond", with([](FeedbackEntries& e) {
             // With no own address, the telephone focus wins even though the representative
             // address "rep" would also fail, because the way-to-respond check comes first.
             e.email.clear();
             e.emailTo = "rep";
         }),
         FeedbackFocus::Telephone, "Missing Information",
         "Please enter your phone number or email address so Halvorn Group can respond to your feedback."},
        {"representative without @", with([](FeedbackEntries& e) {
             // The representative address is judged before the operator's own address, which is
             // also bad here.
             e.emailTo = "rep.example";
             e.email = "x y";
         }),
         FeedbackFocus::EmailTo, "Bad Email Address",
         "The email address you entered for your Halvorn Group\nRepresentative isn't complete.\n\n"
         "Please enter a complete email address including\nthe '@' symbol and domain name."},
        {"own address with @ and a blank", with([](FeedbackEntries& e) { e.email = "ada @lab.example"; }),
         FeedbackFocus::Email, "Bad Email Address",
         "The email address you entered doesn't seem to be correct.\n\n"
         "Please enter a complete email address including\nthe '@' symbol and domain name."
         "\n\nPlease remove any space characters in the email address."},
        {"own address without @", with([](FeedbackEntries& e) { e.email = "ada.lab.example"; }), FeedbackFocus::Email,
         "Bad Email Address",
         "The email address you entered doesn't seem to be correct.\n\n"
         "Please enter a complete email address including\nthe '@' symbol and domain name."},
    };
    // Each expectation carries the case's description, so a failure names the case.
    for (const Case& c : cases) {
        const FeedbackProblem problem = CheckFeedbackEntries(c.entries);
        EXPECT_EQ(problem.focus, c.focus) << c.what;
        EXPECT_EQ(problem.title, c.title) << c.what;
        EXPECT_EQ(problem.text, c.text) << c.what;
    }
}

TEST(FeedbackEntriesCheck, AcceptedEntries)
{
    FeedbackEntries noResponse = Valid();
    noResponse.email.clear();
    // When no response is wanted, neither an email address nor a telephone number is required.
    noResponse.respondVia = 0;  // "No response necessary"
    EXPECT_EQ(CheckFeedbackEntries(noResponse).focus, FeedbackFocus::None);

    FeedbackEntries phoneOnly = Valid();
    phoneOnly.email.clear();
    // A telephone number alone counts as a way to respond.
    phoneOnly.telephone = "+1 555 0100";
    EXPECT_EQ(CheckFeedbackEntries(phoneOnly).focus, FeedbackFocus::None);

    FeedbackEntries emptyRepresentative = Valid();
    emptyRepresentative.emailTo.clear();
    // An empty representative address is not checked at all.
    EXPECT_EQ(CheckFeedbackEntries(emptyRepresentative).focus, FeedbackFocus::None);
}

TEST(FeedbackTypes, NameDescriptionAndErrorLogBox)
{
    // Item -1, where nothing is chosen, gets the general name and description but, unlike item 0,
    // turns the error-log attachment on.
    const struct {
        int item;
        const char* name;
        const char* description;
        bool errorLog;
    } cases[] = {
        {0, "General Feedback", "Please describe the feedback below", false},
        {1, "Feature Suggestion", "Please describe the feature suggestion below", false},
        {2, "Bug Report", "Please describe the bug or issue below", true},
        {3, "Other Feedback", "Please describe the other feedback below", false},
        {-1, "General Feedback", "Please describe the feedback below", true},
    };
    for (const auto& c : cases) {
        const FeedbackType type = FeedbackTypeFor(c.item);
        EXPECT_EQ(type.name, c.name);
        EXPECT_EQ(type.description, c.description);
        EXPECT_EQ(type.errorLog, c.errorLog);
    }
    EXPECT_EQ(RespondViaText(2), "Telephone (morning is best)");
    // A choice outside the known range falls back to a fixed text rather than failing.
    EXPECT_EQ(RespondViaText(-1), "Unknown RespondVia");
}

TEST(FeedbackRequest, FieldsInOrder)
{
    // The default recipient is the support address, and the log path given becomes the first
    // attachment.
    WEB_FORM_INFO_TYPE info =
        MainWindowFormInfo("Tallix Firmware Updater", "Tallix 1.73 for hardware rev C", "/data/log.errors.txt");
    EXPECT_EQ(info.defaultRecipient, SupportEmail());
    EXPECT_EQ(info.attachment1, "/data/log.errors.txt");
    EXPECT_TRUE(info.registeredName.empty());
    EXPECT_FALSE(info.startFolder.empty());

    FeedbackEntries e = Valid();
    e.company = "Lab";
    e.telephone = "555";
    e.respondVia = 4;
    e.typeName = "Bug Report";
    e.description = "It beeps.";
    const FormFields fields = FeedbackFields(info, e, "/opt/orvabsl/OrvaBSL_WinGUI", "Debian (Version 6.1 build 0)");
    // The expected list is in posting order. Respond Via 4 reads as the afternoon telephone
    // choice, and both registered fields are empty because the info's registered name is.
    const FormFields expected = {
        {"EmailTo", SupportEmail()},
        {"EmailSubject", "Tallix Firmware Updater Bug Report"},
        {"Name", "Ada Field"},
        {"Company Name", "Lab"},
        {"Email", "ada@lab.example"},
        {"Telephone", "555"},
        {"Respond Via", "Telephone (afternoon is best)"},
        {"Registered Name", ""},
        {"Registered Company", ""},
        {"Software Version", "Tallix Firmware Updater version Tallix 1.73 for hardware rev C"},
        {"Installation Path", "/opt/orvabsl/OrvaBSL_WinGUI"},
        {"Computer Information", "Debian (Version 6.1 build 0)"},
        {"Feedback", "It beeps."},
    };
    EXPECT_EQ(fields, expected);

    // A representative address replaces the default recipient in the first field.
    e.emailTo = "rep@dealer.example";
    EXPECT_EQ(FeedbackFields(info, e, "", "").front().second, "rep@dealer.example");
}

TEST(FeedbackRequest, BodyHoldsFieldsThenTheLogThenTheOperatorsFile)
{
    TempFolder dir;
    const std::string log = dir / "Tallix Firmware Updater.errors.txt";
    const std::string mine = dir / "reading.csv";
    WriteFile(log, "1 Mar 2019 9:05:03 - OrvaBSL: x\r\n");
    // The length 7 is passed explicitly so the embedded NUL is kept; the file part has to carry
    // these bytes unchanged.
    WriteFile(mine, std::string("a,b\r\n\0\xff", 7));
    WEB_FORM_INFO_TYPE info = MainWindowFormInfo("Tallix Firmware Updater", "TX-1.74", log);
    // With the missing second attachment skipped, the body holds 13 fields, the log and the
    // operator's file: 15 parts.
    info.attachment2 = dir / "missing.txt";  // left out without a word
    FeedbackEntries e = Valid();
    e.sendFile = mine;

    MultipartBody body;
    FeedbackBox problem;
    // A return of 1 means the body was built, and the problem box is then left empty.
    ASSERT_EQ(BuildFeedbackBody(info, e, "/x/OrvaBSL_WinGUI", "Linux (Version 1.2 build 3)", &body, &problem), 1);
    EXPECT_TRUE(problem.title.empty());
    const std::vector<FormPartSeen> parts = ParseMultipart(body.ContentType(), body.Bytes());
    ASSERT_EQ(parts.size(), 15u);
    EXPECT_EQ(parts[0].name, "EmailTo");
    EXPECT_EQ(parts[12].name, "Feedback");
    EXPECT_TRUE(parts[12].fileName.empty());
    EXPECT_EQ(parts[13].name, "Tallix Firmware Updater.errors.txt");
    EXPECT_EQ(parts[13].fileName, "Tallix Firmware Updater.errors.txt");
    // The content type follows the extension: text/plain for .txt and text/csv for .csv.
    EXPECT_EQ(parts[13].contentType, "text/plain");
    EXPECT_EQ(parts[13].content, ReadFile(log));
    EXPECT_EQ(parts[14].name, "reading.csv");
    EXPECT_EQ(parts[14].contentType, "text/csv");
    EXPECT_EQ(parts[14].content, std::string("a,b\r\n\0\xff", 7));
}

TEST(FeedbackRequest, AnOperatorsFileThatCannotBeReadStopsTheSend)
{
    TempFolder dir;
    WEB_FORM_INFO_TYPE info = MainWindowFormInfo("Tallix Firmware Updater", "TX-1.74", "");
    FeedbackEntries e = Valid();
    e.sendFile = dir / "gone.txt";
    MultipartBody body;
    FeedbackBox problem;
    // A return of 0 stops the send, with the box's title and text filled in for the operator.
    EXPECT_EQ(BuildFeedbackBody(info, e, "", "", &body, &problem), 0);
    EXPECT_EQ(problem.title, "Error Reading File");
    EXPECT_EQ(problem.text,
              "Error sending the file \"gone.txt\". \nThe file is empty or can't be found on the system."
              "\n\nPlease check your file name and try again.");

    // A file that grew past the limit after it was chosen is refused by size.
    const std::string big = dir / "big.bin";
    // The comma operator first creates the empty file with WriteFile and then yields its path,
    // which resize_file extends to one byte past the limit.
    fs::resize_file((WriteFile(big, ""), big), kFeedbackFileMax + 1);
    e.sendFile = big;
    EXPECT_EQ(BuildFeedbackBody(info, e, "", "", &body, &problem), 0);
    EXPECT_EQ(problem.title, "File Size Error");
}

TEST(FeedbackTexts, FileErrors)
{
    // ETXTBSY gets its own wording; other error numbers end with the system's text for the error,
    // as in "Permission denied".
    EXPECT_EQ(FileReadErrorText("a.txt", ETXTBSY),
              "Error sending the file \"a.txt\". \nThe file is open and in use with another application."
              "\n\nPlease close the file and try again.");
    EXPECT_EQ(FileReadErrorText("a.txt", EACCES),
              "Error sending the file \"a.txt\". \n\nPlease try again.\n\nError: Permission denied");
    EXPECT_EQ(FileSizeErrorText("big.bin", kFeedbackFileMax + 1),
              "The file \"big.bin\" is too big.\n\nThe maximun file size you can send with your feedback\n"
              "is 8 megabytes (this file is 7.0 MB).\n\nPlease choose a different file to send.");
    // Worked size: 8 * 1048576 + 104858 = 8493466 bytes, and 8493466 / 1048576 is about 8.1, hence
    // "8.1 MB".
    EXPECT_NE(FileSizeErrorText("b", 8 * 1048576 + 104858).find("(this file is 8.1 MB)"), std::string::npos);
    EXPECT_EQ(FeedbackSentText("Bug Report"), "Thank you for submitting your Bug Report.");
    EXPECT_EQ(FeedbackErrorText("Bug Report", ""),
              "There was an error trying to send your Bug Report to Halvorn Group.\n\nPlease try again.");
    EXPECT_EQ(FeedbackErrorText("Bug Report", "Connection refused"),
              "There was an error trying to send your Bug Report to Halvorn Group.\n\nPlease try again."
              "\n\nError: Connection refused");
    EXPECT_EQ(InternetAccessErrorText("Host not found"),
              "Error connecting to Halvorn Group's customer feedback internet service.\n\n"
              "This feature requires your computer to be connected to the internet\n"
              "and be able to contact Halvorn Group's Web Site (" +
                  PublicWebSiteHost() +
                  ").\n\nPlease make a connection to the internet and try again.\n\nError: Host not found");
}

TEST(FeedbackAnswer, OnlyScriptCompletedCounts)
{
    // Only a successful request whose answer contains "Script Completed" counts as sent; any other
    // answer, or a failed request, gives -1000.
    EXPECT_EQ(FeedbackAnswerResult(true, "<html>Script Completed</html>"), 1);
    EXPECT_EQ(FeedbackAnswerResult(true, "<html>Mail failed</html>"), -1000);
    EXPECT_EQ(FeedbackAnswerResult(false, "Script Completed"), -1000);
}

TEST(Multipart, NamesCannotBreakTheHeaderAndTheBoundaryIsNotInTheContent)
{
    MultipartBody body;
    // The quote, CR and LF in the names come out as %22, %0D and %0A, so a name cannot end the
    // header line or open a new one.
    body.AddFileContent("a\"b\r\nc.txt", "a\"b\r\nc.txt", "text/plain", "x");
    EXPECT_NE(body.Bytes().find("name=\"a%22b%0D%0Ac.txt\"; filename=\"a%22b%0D%0Ac.txt\""), std::string::npos);

    // Passing a string to the constructor fixes the boundary instead of drawing one.
    MultipartBody chosen("XYZ");
    const std::string boundary = chosen.Boundary();
    MultipartBody random;
    const std::string first = random.Boundary();
    // The field contains "--" plus the current boundary, so the body has to pick a new boundary;
    // parsing then still yields one part with the text intact.
    random.AddField("Feedback", "before --" + first + " after");
    EXPECT_NE(random.Boundary(), first);
    const auto parts = ParseMultipart(random.ContentType(), random.Bytes());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].content, "before --" + first + " after");
    EXPECT_EQ(boundary, "XYZ");
}

TEST(ComputerInformation, DistributionAndKernel)
{
    const std::string debian =
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
        "VERSION=\"12 (bookworm)\"\nID=debian\n";
    // PRETTY_NAME is preferred. Kernel "6.1.0-18-amd64" gives version 6.1 with its third number,
    // 0, as the build.
    EXPECT_EQ(DescribeOperatingSystem(debian, "6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm) (Version 6.1 build 0)");
    // Without PRETTY_NAME, NAME and VERSION_ID are joined; "6.7.4-arch1-1" gives build 4.
    EXPECT_EQ(DescribeOperatingSystem("NAME=Arch\nVERSION_ID=rolling\n", "6.7.4-arch1-1"),
              "Arch rolling (Version 6.7 build 4)");
    // Single quotes are stripped, and "5.15" has no third number, so the build is 0.
    EXPECT_EQ(DescribeOperatingSystem("PRETTY_NAME='Some OS'\n", "5.15"), "Some OS (Version 5.15 build 0)");
    // Empty release text and an empty kernel string fall back to "Linux" and zeros.
    EXPECT_EQ(DescribeOperatingSystem("", ""), "Linux (Version 0.0 build 0)");
    // Backslash-escaped quotes inside a quoted value are unescaped.
    EXPECT_EQ(OsReleaseValue("NAME=\"A \\\"B\\\"\"\n", "NAME"), "A \"B\"");
    // The description of the machine running the test is only checked for its version part, since
    // its contents vary from one machine to another.
    EXPECT_NE(OperatingSystemDescription().find(" (Version "), std::string::npos);
}

TEST(FeedbackLog, CutToItsTailOrNotedWhenEmpty)
{
    TempFolder dir;
    const std::string path = dir / "log.txt";
    std::string text;
    // Numbered lines make each stretch of the roughly 100000 bytes unique, so the kept tail can be
    // matched against the end of the original.
    while (text.size() < 100000)
        text += "1 Mar 2019 9:05:03 - OrvaBSL: line " + std::to_string(text.size()) + "\r\n";
    WriteFile(path, text);
    OrvaLog log(path.c_str(), 30);
    PrepareLogForFeedback(&log, "Tallix Firmware Updater");
    const std::string kept = ReadFile(path);
    // At most 32768 bytes are kept, and they must be exactly the end of the original text.
    EXPECT_LE(kept.size(), 32768u);
    EXPECT_EQ(text.compare(text.size() - kept.size(), kept.size(), kept), 0);

    const std::string emptyPath = dir / "empty.txt";
    OrvaLog empty(emptyPath.c_str(), 30);
    PrepareLogForFeedback(&empty, "Tallix Firmware Updater");
    // An empty log gets a line naming the program and noting the empty error file, so the log
    // attachment is never empty.
    EXPECT_NE(ReadFile(emptyPath).find(" - Tallix Firmware Updater: Launching web feedback with an empty error file.\r\n"),
              std::string::npos);
}
