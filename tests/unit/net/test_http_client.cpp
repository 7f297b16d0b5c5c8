// The HTTP client of the online services against a real server on
// 127.0.0.1: the request as it arrives, redirects, cookies, failures and the
// time-out, and the whole version check over HTTP.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <optional>
#include <string>

#include "app/VersionCheck.h"
#include "net/HttpClient.h"
#include "support/LocalHttpServer.h"
#include "unit/app/RecordingWebDialogs.h"

namespace {

// Runs the event loop until the reply is in (at most 30 s).
WebReply Fetch(HttpClient& client, const std::string& address)
{
    std::optional<WebReply> reply;
    client.Get(QString::fromStdString(address), [&](const WebReply& r) { reply = r; });
    QDeadlineTimer deadline(30000);
    while (!reply && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return reply.value_or(WebReply{false, {}, "no reply in the test's time"});
}

}  // namespace

TEST(HttpClient, GetCarriesTheServicesHeaders)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.Running());
    server.Route("/versionfinder/Tallix-C-Firmware.txt", {200, "1.74 http://d.example/a.exe", {}});
    HttpClient client;
    const WebReply reply = Fetch(client, server.Base() + "/versionfinder/Tallix-C-Firmware.txt");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "1.74 http://d.example/a.exe");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/versionfinder/Tallix-C-Firmware.txt");
    EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(client.Pending(), 0);
}

TEST(HttpClient, FollowsRedirectsAndKeepsCookies)
{
    LocalHttpServer server;
    server.Route("/old", {302, "", {{"Location", "/new"}, {"Set-Cookie", "session=abc; Path=/"}}});
    server.Route("/new", {200, "moved here", {}});
    server.Route("/later", {200, "again", {}});
    HttpClient client;
    const WebReply reply = Fetch(client, server.Base() + "/old");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "moved here");
    EXPECT_TRUE(Fetch(client, server.Base() + "/later").ok);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/new");
    EXPECT_EQ(requests[1].Header("Cookie"), "session=abc");
    EXPECT_EQ(requests[2].Header("Cookie"), "session=abc");
}

TEST(HttpClient, FailuresCarryTheirReason)
{
    LocalHttpServer server;
    HttpClient client;
    const WebReply missing = Fetch(client, server.Base() + "/nothing-here");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("Not Found"), std::string::npos) << missing.error;

    const WebReply refused = Fetch(client, "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort()) + "/");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("refused"), std::string::npos) << refused.error;

    for (const char* address : {"file:///etc/passwd", "ftp://d.example/", "http:///x"}) {
        const WebReply unusable = Fetch(client, address);
        EXPECT_FALSE(unusable.ok) << address;
        EXPECT_FALSE(unusable.error.empty()) << address;
    }
}

TEST(HttpClient, ASilentServerEndsInATimeOut)
{
    LocalHttpServer server;
    server.Route("/slow", {200, "", {}, true});
    HttpClient client;
    EXPECT_EQ(HttpClient::kTimeoutMs, 15000);
    client.SetTimeoutMs(300);
    const WebReply reply = Fetch(client, server.Base() + "/slow");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Connection timed out");
}

TEST(HttpClient, PostSendsTheBodyWithItsTypeAndReportsTheUpload)
{
    LocalHttpServer server;
    server.Route("/php-bin/app_feedback.php", {200, "Script Completed", {}});
    HttpClient client;
    const std::string body(3 * 1024 * 1024, 'x');
    std::optional<WebReply> reply;
    qint64 lastSent = -1;
    qint64 lastTotal = -1;
    client.Post(QString::fromStdString(server.Base() + "/php-bin/app_feedback.php"),
                "multipart/form-data; boundary=B", QByteArray::fromStdString(body),
                [&](const WebReply& r) { reply = r; },
                [&](qint64 sent, qint64 total) {
                    lastSent = sent;
                    lastTotal = total;
                });
    QDeadlineTimer deadline(30000);
    while (!reply && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->error;
    EXPECT_EQ(reply->body, "Script Completed");
    EXPECT_EQ(lastTotal, static_cast<qint64>(body.size()));
    EXPECT_EQ(lastSent, static_cast<qint64>(body.size()));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Type"), "multipart/form-data; boundary=B");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(requests[0].body, body);
}

// The version check from the request to the boxes, for each kind of answer.
TEST(VersionCheckOverHttp, DocumentsAndFailures)
{
    LocalHttpServer server;
    const std::string path = "/versionfinder/Tallix-C-Firmware.txt";
    struct Case {
        const char* what;
        std::string body;  // empty: nothing at the path (404)
        bool unreachable;
        unsigned current;
        bool silent;
        int result;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"newer download", "1.74 http://d.example/Tallix-1-74.exe", false, 173, true, 174, {"New Version Available"}},
        {"174 on its own line", "174\r\nhttp://d.example/news.html\r\n", false, 173, true, 174,
         {"New Version Available"}},
        {"5 means 500", "5 http://d.example/", false, 499, true, 500, {"New Version Available"}},
        {"equal, manual", "1.74 http://d.example/a.exe", false, 174, false, 174, {"Version Finder"}},
        {"equal, automatic", "1.74 http://d.example/a.exe", false, 174, true, 174, {}},
        {"older, manual", "1.72 http://d.example/a.exe", false, 173, false, 172, {"Version Finder"}},
        {"no http, manual", "1.74 somewhere", false, 173, false, -1002, {"Version Check Error"}},
        {"no http, automatic", "1.74 somewhere", false, 173, true, -1002, {}},
        {"not found, manual", "", false, 173, false, -1001, {"Version Check Error"}},
        {"unreachable, manual", "x", true, 173, false, -1001, {"Version Check Error"}},
        {"unreachable, automatic", "x", true, 173, true, -1001, {}},
    };
    HttpClient client;
    for (const Case& c : cases) {
        if (!c.body.empty()) server.Route(path, {200, c.body, {}});
        const std::string base =
            c.unreachable ? "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort()) : server.Base();
        const std::string address = base + (c.body.empty() ? "/missing.txt" : path);
        const WebReply reply = Fetch(client, address);
        RecordingWebDialogs dialogs;
        const VersionCheckOutcome outcome =
            FinishVersionCheck(reply, c.current, c.silent, "Tallix Firmware Updater", dialogs);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        std::vector<std::string> titles;
        for (const auto& box : dialogs.boxes)
            titles.push_back(box.title);
        EXPECT_EQ(titles, c.titles) << c.what;
        if (c.unreachable && !c.silent) {
            ASSERT_FALSE(dialogs.boxes.empty());
            EXPECT_NE(dialogs.boxes[0].text.find("\n\nError: Connection refused"), std::string::npos)
                << dialogs.boxes[0].text;
        }
        EXPECT_TRUE(dialogs.opened.empty()) << c.what;  // every question was answered No
    }
}
