// orvabsl check-version and feedback against a real HTTP server on
// 127.0.0.1, reached through ORVABSL_VERSION_SERVICE and
// ORVABSL_SOFTWARE_SERVICE.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/LocalHttpServer.h"

namespace fs = std::filesystem;

namespace {

const std::string kDocumentPath = "/versionfinder/Tallix-C-Firmware.txt";
const std::string kScriptPath = "/php-bin/app_feedback.php";

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

class CliWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orva-cli-web-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(server_.Running());
        server_.Route("/", {200, "<html>home</html>", {}});
        server_.Route(kScriptPath, {200, "<html>Script Completed</html>", {}});
    }
    void TearDown() override { fs::remove_all(dir_); }

    CliRun Orvabsl(const std::string& args, const std::string& base = {})
    {
        const std::string service = base.empty() ? server_.Base() : base;
        const fs::path err = dir_ / "stderr.txt";
        const CommandRun run = RunShell("XDG_DATA_HOME='" + dir_.string() + "/data' ORVABSL_VERSION_SERVICE='" +
                                        service + "' ORVABSL_SOFTWARE_SERVICE='" + service + "' timeout 60 '" +
                                        ORVABSL_EXE + "' " + args + " 2>'" + err.string() + "'");
        return CliRun{run.status, run.out, ReadFile(err)};
    }
    std::string Unreachable() const
    {
        return "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort());
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    LocalHttpServer server_;
};

}  // namespace

TEST_F(CliWeb, CheckVersionOffersANewerDownloadAndPrintsItsAddress)
{
    server_.Route(kDocumentPath, {200, "1.74 http://downloads.example/Tallix-1-74.exe\r\n", {}});
    const CliRun run = Orvabsl("check-version");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "New Version Available\n"
              "There is newer version of Tallix Firmware Updater available for download.\n\n"
              "Would you like to download this new version with your web browser now?\n"
              "(answered No)\n\n"
              "version found: 174\n"
              "download: http://downloads.example/Tallix-1-74.exe\n");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, kDocumentPath);
    EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(CliWeb, CheckVersionCases)
{
    struct Case {
        std::string document;
        std::string args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"174\nhttp://www.example/tallix\n", "--current 174", 0,
         "Version Finder\nYou are using the latest version of Tallix Firmware Updater.\n\nversion found: 174\n", ""},
        {"5 http://www.example/tallix", "--current 499", 0,
         "New Version Available\nThere is information about a newer version of Tallix Firmware Updater\n"
         "available at http://www.example/tallix\n\nWould you like to visit this page with your web browser now?\n"
         "(answered No)\n\nversion found: 500\npage: http://www.example/tallix\n",
         ""},
        {"1.72 http://www.example/a.exe", "", 0,
         "Version Finder\nYou are running a newer version of Tallix Firmware Updater\n"
         "than is available from Halvorn Group's web site.\n\nversion found: 172\n",
         ""},
        {"1.74 nowhere", "", 1,
         "Version Check Error\nError parsing the version information returned by \n"
         "Halvorn Group's version check service.\n[error -1002]\n\nPlease try again or contact Halvorn for help.\n\n",
         "orvabsl: error -1002: the version document at " + server_.Base() + kDocumentPath + " could not be read\n"},
        // An address with control characters is shown, never passed on raw.
        {"1.80 http://x.example/\x1b[2Jpage", "", 0,
         "New Version Available\nThere is information about a newer version of Tallix Firmware Updater\n"
         "available at http://x.example/\\x1B[2Jpage\n\nWould you like to visit this page with your web browser "
         "now?\n(answered No)\n\nversion found: 180\npage: http://x.example/\\x1B[2Jpage\n",
         ""},
        {"1.74 http://www.example/a.exe", "--current 0", 0,
         "no check: firmware without a version number is not compared\n", ""},
        {"1.74 http://www.example/a.exe", "--current 1.74", 1, "",
         "orvabsl: error -11: --current: \"1.74\" is not a version number (1.74 is written 174)\n"},
    };
    for (const Case& c : cases) {
        server_.Route(kDocumentPath, {200, c.document, {}});
        const CliRun run = Orvabsl("check-version " + c.args);
        EXPECT_EQ(run.status, c.status) << c.document;
        EXPECT_EQ(run.out, c.out) << c.document;
        EXPECT_EQ(run.err, c.err) << c.document;
    }
}

TEST_F(CliWeb, CheckVersionReportsAnUnreachableService)
{
    const std::string base = Unreachable();
    const CliRun run = Orvabsl("check-version", base);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Version Check Error\nError connecting to Halvorn Group's version check service.\n"
              "This feature requires your computer to be connected \nto the internet.\n\n\n"
              "Please make a connection to the internet and try again.\n\nError: Connection refused\n\n");
    EXPECT_EQ(run.err, "orvabsl: error -1001: the version service at " + base + kDocumentPath +
                           " could not be reached: Connection refused\n");
}

TEST_F(CliWeb, FeedbackPostsTheFieldsInOrderWithTheLogAndTheFile)
{
    const std::string log = Path("Tallix Firmware Updater.errors.txt");
    std::string logText;
    while (logText.size() < 50000)
        logText += "1 Mar 2019 9:05:03 - OrvaBSL: line " + std::to_string(logText.size()) + "\r\n";
    WriteFile(log, logText);
    WriteFile(Path("notes.txt"), "my notes\n");
    const CliRun run = Orvabsl("feedback --name 'Ada Field' --company Lab --email ada@lab.example --phone 555 "
                               "--respond-via midday --type bug --message 'It beeps.' --attach '" +
                               Path("notes.txt") + "' --log '" + log + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Feedback Successfully Sent\nThank you for submitting your Bug Report.\n\n");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, kScriptPath);
    EXPECT_EQ(requests[1].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    const auto parts = ParseMultipart(requests[1].Header("Content-Type"), requests[1].body);
    ASSERT_EQ(parts.size(), 15u);
    const auto& names = kFeedbackFieldNames;
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(parts[i].name, names[i]);
        EXPECT_TRUE(parts[i].fileName.empty()) << names[i];
    }
    EXPECT_EQ(parts[0].content, "support@corvane.example");
    EXPECT_EQ(parts[1].content, "Tallix Firmware Updater Bug Report");
    EXPECT_EQ(parts[2].content, "Ada Field");
    EXPECT_EQ(parts[6].content, "Telephone (mid day is best)");
    EXPECT_EQ(parts[9].content, "Tallix Firmware Updater version Tallix 1.73 for hardware rev C");
    EXPECT_EQ(parts[10].content, fs::canonical(ORVABSL_EXE).string());
    EXPECT_NE(parts[11].content.find(" (Version "), std::string::npos);
    EXPECT_EQ(parts[12].content, "It beeps.");
    // The log, cut to its tail first, and the operator's file.
    EXPECT_EQ(parts[13].name, "Tallix Firmware Updater.errors.txt");
    EXPECT_EQ(parts[13].fileName, "Tallix Firmware Updater.errors.txt");
    EXPECT_LE(parts[13].content.size(), 32768u);
    EXPECT_GT(parts[13].content.size(), 30000u);
    EXPECT_EQ(parts[13].content, ReadFile(log));
    EXPECT_EQ(logText.compare(logText.size() - parts[13].content.size(), std::string::npos, parts[13].content), 0);
    EXPECT_EQ(parts[14].name, "notes.txt");
    EXPECT_EQ(parts[14].content, "my notes\n");
}

TEST_F(CliWeb, FeedbackChecksTheEntriesInOrderAndSendsNothing)
{
    struct Case {
        std::string args;
        std::string title;
        std::string option;
    };
    const Case cases[] = {
        {"--name '' --email 'a b' --to rep", "Missing Information", "orvabsl: error -10: --name: "},
        {"--name Ada --to rep", "Missing Information", "orvabsl: error -10: --phone or --email: "},
        {"--name Ada --email 'x y' --to rep", "Bad Email Address", "orvabsl: error -11: --to: "},
        {"--name Ada --email 'ada @lab.example'", "Bad Email Address", "orvabsl: error -11: --email: "},
    };
    for (const Case& c : cases) {
        const CliRun run = Orvabsl("feedback --message hi --log '" + Path("log.txt") + "' " + c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.out.rfind(c.title + "\n", 0), 0u) << run.out;
        EXPECT_EQ(run.err, c.option + c.title + "\n") << c.args;
    }
    EXPECT_TRUE(server_.Requests().empty());
    const CliRun noResponse =
        Orvabsl("feedback --name Ada --respond-via none --message hi --log '" + Path("log.txt") + "'");
    EXPECT_EQ(noResponse.status, 0) << noResponse.err;
}

TEST_F(CliWeb, FeedbackFileOfSevenMebibytesIsTakenOneByteMoreIsNot)
{
    const std::string file = Path("big.bin");
    WriteFile(file, "");
    fs::resize_file(file, 7340032);
    const std::string common = "feedback --name Ada --email ada@lab.example --message hi --log '" + Path("log.txt") +
                               "' --attach '" + file + "'";
    const CliRun taken = Orvabsl(common);
    EXPECT_EQ(taken.status, 0) << taken.err;
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto parts = ParseMultipart(requests[1].Header("Content-Type"), requests[1].body);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.back().name, "big.bin");
    EXPECT_EQ(parts.back().content.size(), 7340032u);

    fs::resize_file(file, 7340033);
    const CliRun refused = Orvabsl(common);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              "File Size Error\nThe file \"big.bin\" is too big.\n\n"
              "The maximun file size you can send with your feedback\n"
              "is 8 megabytes (this file is 7.0 MB).\n\nPlease choose a different file to send.\n\n");
    EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(CliWeb, FeedbackNotConfirmedOrNotReachable)
{
    server_.Route(kScriptPath, {200, "<html>mail failed</html>", {}});
    const std::string common = "feedback --name Ada --email ada@lab.example --message hi --log '" + Path("log.txt") + "'";
    const CliRun unconfirmed = Orvabsl(common);
    EXPECT_EQ(unconfirmed.status, 1);
    EXPECT_EQ(unconfirmed.out, "Error Sending Feedback\nThere was an error trying to send your General Feedback to "
                               "Halvorn Group.\n\nPlease try again.\n\n");
    EXPECT_EQ(unconfirmed.err,
              "orvabsl: error -1000: the feedback service at " + server_.Base() + " did not confirm the feedback\n");

    const CliRun unreachable = Orvabsl(common, Unreachable());
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.out.rfind("Internet Access Error\nError connecting to Halvorn Group's customer feedback", 0),
              0u)
        << unreachable.out;
    EXPECT_NE(unreachable.out.find("\n\nError: Connection refused\n"), std::string::npos) << unreachable.out;
}

// A version document cannot print lines of its own: its line breaks and
// bidirectional overrides are shown escaped, on the line they belong to.
TEST_F(CliWeb, AVersionDocumentCannotForgeLinesOfItsOwn)
{
    server_.Route(kDocumentPath,
                  {200, "1.80 http://a.example/\nversion found: 999\npage: http://evil.example/\xe2\x80\xaegpj.exe", {}});
    const CliRun run = Orvabsl("check-version");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string address =
        "http://a.example/\\nversion found: 999\\npage: http://evil.example/\\u202Egpj.exe";
    EXPECT_EQ(run.out,
              "New Version Available\nThere is newer version of Tallix Firmware Updater available for download.\n\n"
              "Would you like to download this new version with your web browser now?\n(answered No)\n\n"
              "version found: 180\ndownload: " + address + "\n");
    EXPECT_EQ(run.out.find("\nversion found: 999"), std::string::npos);
    EXPECT_EQ(run.out.find("\npage: http://evil.example/"), std::string::npos);
}

// The service's address is printed without the credentials it may carry.
TEST_F(CliWeb, AServiceAddressIsPrintedWithoutItsCredentials)
{
    const std::string port = std::to_string(LocalHttpServer::UnusedPort());
    const CliRun run = Orvabsl("check-version", "http://operator:s3cret@127.0.0.1:" + port);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvabsl: error -1001: the version service at http://127.0.0.1:" + port + kDocumentPath +
                           " could not be reached: Connection refused\n");
    EXPECT_EQ((run.out + run.err).find("s3cret"), std::string::npos);
}

// A version document larger than any real one is refused as it arrives.
TEST_F(CliWeb, AHugeVersionDocumentIsRefused)
{
    server_.Route(kDocumentPath, {200, "1.80 http://a.example/" + std::string(2 * 1024 * 1024, 'x'), {}});
    const CliRun run = Orvabsl("check-version");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvabsl: error -1001: the version service at " + server_.Base() + kDocumentPath +
                           " could not be reached: The answer is larger than 65536 bytes\n");
}

// A usage error asked for in JSON is one JSON error object on stdout.
TEST_F(CliWeb, AUsageErrorWithJsonIsOneJsonObject)
{
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"info --bogus --json", "unknown option --bogus"},
        {"info --json --port", "option --port needs a value"},
        {"update --port ttyS0 --new-sn X --json", "--new-sn needs --factory"},
        {"settings frobnicate --json", "unknown action frobnicate"},
    };
    for (const Case& c : cases) {
        const CliRun run = Orvabsl(c.args);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_EQ(run.out, "{\"error\":-11,\"message\":\"" + c.message + "\",\"usage\":true}\n") << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args;
    }
}
