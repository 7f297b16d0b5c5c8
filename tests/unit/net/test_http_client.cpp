// The HTTP client of the online services against a real server on
// 127.0.0.1: the request as it arrives, redirects, cookies, failures and the
// time-out, and the whole version check over HTTP.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <optional>
#include <string>

#include "app/Feedback.h"
#include "app/VersionCheck.h"
#include "net/HttpClient.h"
#include "net/OnlineServices.h"
#include "support/LocalHttpServer.h"
#include "unit/app/RecordingWebDialogs.h"

namespace {

// Runs the event loop until the reply is in (at most 30 s).
WebReply Fetch(HttpClient& client, const std::string& address, RequestLimits limits = {})
{
    // The reply is held in an optional so that "no reply yet" is told apart from a reply with an
    // empty body; the callback below fills it from inside the event loop.
    std::optional<WebReply> reply;
    // Get returns before the answer is in, so the reply only arrives while the loop below runs
    // events.
    client.Get(QString::fromStdString(address), [&](const WebReply& r) { reply = r; }, limits);
    QDeadlineTimer deadline(30000);
    // WaitForMoreEvents blocks for up to 50 ms when nothing is pending, so the loop sleeps instead
    // of spinning, and the 30 s deadline is checked after each pass.
    while (!reply && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // With no reply in time, a failed WebReply with its own error text comes back, so the callers'
    // checks on ok and error fail with a message rather than on an empty optional.
    return reply.value_or(WebReply{false, {}, "no reply in the test's time"});
}

}  // namespace

TEST(HttpClient, GetCarriesTheServicesHeaders)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.Running());
    // A route is a canned answer: the status, the body and extra response headers for that path.
    server.Route("/versionfinder/Tallix-C-Firmware.txt", {200, "1.74 http://d.example/a.exe", {}});
    HttpClient client;
    const WebReply reply = Fetch(client, server.Base() + "/versionfinder/Tallix-C-Firmware.txt");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "1.74 http://d.example/a.exe");
    const auto requests = server.Requests();
    // Exactly one request arrived, so the client sent no second or preliminary request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/versionfinder/Tallix-C-Firmware.txt");
    EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    // After the callback has run, the client no longer counts the request as pending.
    EXPECT_EQ(client.Pending(), 0);
}

TEST(HttpClient, FollowsRedirectsAndKeepsCookies)
{
    LocalHttpServer server;
    // The redirect carries a relative Location and a cookie, so the client has to resolve "/new"
    // against the server's base and store the cookie before it follows.
    server.Route("/old", {302, "", {{"Location", "/new"}, {"Set-Cookie", "session=abc; Path=/"}}});
    server.Route("/new", {200, "moved here", {}});
    server.Route("/later", {200, "again", {}});
    HttpClient client;
    const WebReply reply = Fetch(client, server.Base() + "/old");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "moved here");
    // A third, unrelated request on the same client shows that the cookie outlives the request
    // that set it.
    EXPECT_TRUE(Fetch(client, server.Base() + "/later").ok);
    const auto requests = server.Requests();
    // The three requests are /old, the followed /new and /later, in that order.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/new");
    // Only name=value is sent back; the Path attribute from Set-Cookie does not appear in the
    // request header.
    EXPECT_EQ(requests[1].Header("Cookie"), "session=abc");
    EXPECT_EQ(requests[2].Header("Cookie"), "session=abc");
}

TEST(HttpClient, FailuresCarryTheirReason)
{
    LocalHttpServer server;
    HttpClient client;
    // No route is registered, so the server answers 404 and the error carries the reason phrase.
    const WebReply missing = Fetch(client, server.Base() + "/nothing-here");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("Not Found"), std::string::npos) << missing.error;

    // UnusedPort gives a port nothing listens on, so the connection is refused and the error says
    // so.
    const WebReply refused = Fetch(client, "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort()) + "/");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("refused"), std::string::npos) << refused.error;

    // Schemes other than http and an http address without a host must each end in a failed reply
    // with an error text.
    for (const char* address : {"file:///etc/passwd", "ftp://d.example/", "http:///x"}) {
        const WebReply unusable = Fetch(client, address);
        EXPECT_FALSE(unusable.ok) << address;
        EXPECT_FALSE(unusable.error.empty()) << address;
    }
}

TEST(HttpClient, ASilentServerEndsInATimeOut)
{
    LocalHttpServer server;
    // The fourth field, true here, is what makes this route stay silent: the connection is
    // accepted but no answer is sent.
    server.Route("/slow", {200, "", {}, true});
    HttpClient client;
    // The default is checked before it is lowered, so this test does not run at the 15 s default.
    EXPECT_EQ(HttpClient::kTimeoutMs, 15000);
    // 300 ms keeps the test short; the error text is the same whatever the time-out is.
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
    // 3 MiB is 3145728 bytes; only the last progress call is checked, and it must report the whole
    // body both sent and in total.
    const std::string body(3 * 1024 * 1024, 'x');
    std::optional<WebReply> reply;
    // Both start at -1, so a progress callback that is never called fails the equality checks
    // below.
    qint64 lastSent = -1;
    qint64 lastTotal = -1;
    client.Post(QString::fromStdString(server.Base() + "/php-bin/app_feedback.php"),
                "multipart/form-data; boundary=B", QByteArray::fromStdString(body),
                [&](const WebReply& r) { reply = r; },
                [&](qint64 sent, qint64 total) {
                    lastSent = sent;
                    lastTotal = total;
                });
    // This is the same wait as in Fetch, written out here because Post also takes a progress
    // callback.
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
    // The server received the body byte for byte, all 3 MiB of it.
    EXPECT_EQ(requests[0].body, body);
}

// The version check from the request to the boxes, for each kind of answer.
TEST(VersionCheckOverHttp, DocumentsAndFailures)
{
    LocalHttpServer server;
    // The same path is routed again for each case; the route set by one case stays for the next.
    const std::string path = "/versionfinder/Tallix-C-Firmware.txt";
    struct Case {
        const char* what;
        std::string body;  // empty: nothing at the path (404)
        // True points the request at an unused port, so the connection is refused and the server
        // is not asked.
        bool unreachable;
        // The installed version as an integer: the document's "1.74" reads as 174, "174" as 174
        // and a lone "5" as 500.
        unsigned current;
        // True is the automatic check: it shows the box for a newer version only, and none for an
        // equal version or an error.
        bool silent;
        // The outcome: the version read from the document, -1001 when nothing could be fetched, or
        // -1002 when the document holds no http address.
        int result;
        // The titles of the boxes shown, in order; empty when no box may appear.
        std::vector<std::string> titles;
    };
    // An example: "1.72" against 173 gives 172 and, manually, the plain Version Finder box, so an
    // older document is reported and not offered.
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
        // An empty body leaves the route alone; since an earlier route would still answer at path,
        // the address below switches to /missing.txt to get a 404.
        if (!c.body.empty()) server.Route(path, {200, c.body, {}});
        const std::string base =
            c.unreachable ? "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort()) : server.Base();
        const std::string address = base + (c.body.empty() ? "/missing.txt" : path);
        const WebReply reply = Fetch(client, address);
        // A new recorder for each case, so boxes from earlier cases are not counted.
        RecordingWebDialogs dialogs;
        const VersionCheckOutcome outcome =
            FinishVersionCheck(reply, c.current, c.silent, "Tallix Firmware Updater", dialogs);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        std::vector<std::string> titles;
        for (const auto& box : dialogs.boxes)
            titles.push_back(box.title);
        EXPECT_EQ(titles, c.titles) << c.what;
        // Only a manual check shows the refusal, and the client's error text follows after a blank
        // line.
        if (c.unreachable && !c.silent) {
            ASSERT_FALSE(dialogs.boxes.empty());
            EXPECT_NE(dialogs.boxes[0].text.find("\n\nError: Connection refused"), std::string::npos)
                << dialogs.boxes[0].text;
        }
        // No address is opened, even for the cases that offer a newer version.
        EXPECT_TRUE(dialogs.opened.empty()) << c.what;  // every question was answered No
    }
}

// Nothing a server does holds the updater's memory or time without bound:
// the version document has a size limit and a deadline, the feedback upload
// a slowest pace.
TEST(HttpClient, TheServicesRequestsHaveTheirBounds)
{
    // The version document is capped at 64 KiB, that is 65536 bytes, and must be complete within
    // 60 s; 0 turns off the pace check.
    const RequestLimits version = VersionDocumentLimits();
    EXPECT_EQ(version.maxAnswerBytes, 64 * 1024);
    EXPECT_EQ(version.deadlineMs, 60000);
    EXPECT_EQ(version.minBytesMoved, 0);
    // The upload has no size cap and no deadline (both 0) but must move at least 1024 bytes in
    // each 30 s window.
    const RequestLimits upload = FeedbackUploadLimits();
    EXPECT_EQ(upload.maxAnswerBytes, 0);
    EXPECT_EQ(upload.deadlineMs, 0);
    EXPECT_EQ(upload.minBytesMoved, 1024);
    EXPECT_EQ(upload.movedWindowMs, 30000);
    // For the reachability request only that some cap is set is fixed, not its size.
    EXPECT_GT(ReachabilityLimits().maxAnswerBytes, 0);
    EXPECT_EQ(ReachabilityLimits().deadlineMs, 60000);
    EXPECT_EQ(HttpClient::kTimeoutMs, 15000);
}

TEST(HttpClient, AnAnswerLargerThanItsLimitIsRefused)
{
    LocalHttpServer server;
    const std::string path = "/versionfinder/Tallix-C-Firmware.txt";
    HttpClient client;
    struct Case {
        // Extra response headers for the route; empty in every case.
        std::vector<std::pair<std::string, std::string>> headers;
        // The total body size in bytes, prefix included.
        size_t size;
        bool ok;
    };
    // 65536 bytes is at the limit and passes; a single byte more is refused, as is far more.
    const Case cases[] = {
        {{}, 64 * 1024, true},
        {{}, 64 * 1024 + 1, false},
        {{}, 300 * 1024, false},
    };
    for (const Case& c : cases) {
        server.Route(path, {200, "1.74 http://d.example/a.exe " + std::string(c.size - 28, 'x'), c.headers});
        const WebReply reply = Fetch(client, server.Base() + path, VersionDocumentLimits());
        EXPECT_EQ(reply.ok, c.ok) << c.size << " " << reply.error;
        if (!c.ok) {
            // The message names the limit in bytes, and no partial body is handed over.
            EXPECT_EQ(reply.error, "The answer is larger than 65536 bytes") << c.size;
            EXPECT_TRUE(reply.body.empty());
        } else {
            EXPECT_EQ(reply.body.size(), c.size);
        }
    }
}

// A server that sends a byte now and then never trips the inactivity
// time-out; the deadline and the slowest pace end it.
TEST(HttpClient, AServerThatDribblesIsEndedByTheDeadlineOrThePace)
{
    LocalHttpServer server;
    // The route sends a 5000-byte body spread out in time; its last field sets how the bytes are
    // spread.
    server.Route("/dribble", {200, std::string(5000, 'd'), {}, false, 100});
    HttpClient client;
    // The inactivity time-out is set to 1000 ms, so, as the comment above says, the steady trickle
    // never trips it and only the limits below can end the request.
    client.SetTimeoutMs(1000);

    RequestLimits deadline;
    // The error gives the deadline in whole seconds: 2000 ms reads "2 seconds".
    deadline.deadlineMs = 2000;
    const WebReply late = Fetch(client, server.Base() + "/dribble", deadline);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, "No complete answer within 2 seconds");

    RequestLimits pace;
    // Fewer than 1024 bytes within any 2000 ms window ends the request with the message checked
    // below.
    pace.minBytesMoved = 1024;
    pace.movedWindowMs = 2000;
    const WebReply slow = Fetch(client, server.Base() + "/dribble", pace);
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.error, "Less than 1024 bytes moved in 2 seconds");
    // Both ended requests have been taken off the pending count.
    EXPECT_EQ(client.Pending(), 0);
}

// A large upload that keeps moving goes through under the pace limit.
TEST(HttpClient, AnUploadThatKeepsMovingGoesThroughUnderThePaceLimit)
{
    LocalHttpServer server;
    server.Route("/php-bin/app_feedback.php", {200, "Script Completed", {}});
    HttpClient client;
    // 7 MiB against a pace of 1024 bytes per 5 s: a local server moves far more than that, so the
    // pace never trips.
    const std::string body(7 * 1024 * 1024, 'u');
    RequestLimits pace;
    pace.minBytesMoved = 1024;
    pace.movedWindowMs = 5000;
    std::optional<WebReply> reply;
    client.Post(QString::fromStdString(server.Base() + "/php-bin/app_feedback.php"), "application/octet-stream",
                QByteArray::fromStdString(body), [&](const WebReply& r) { reply = r; }, {}, pace);
    QDeadlineTimer wait(30000);
    while (!reply && !wait.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->error;
    EXPECT_EQ(reply->body, "Script Completed");
}
