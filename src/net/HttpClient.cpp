/*
 * Runs the online services' HTTP requests on Qt's network manager. Get and Post check the address,
 * build the request with RequestFor and hand the reply to Track. Track attaches the inactivity,
 * deadline, pace and size checks; when the reply finishes, it turns the reply into a WebReply with
 * ReplyFrom and calls the handler. The checks of one request share a failure reason: the first
 * check to trip stores its reason and aborts, and that reason is reported instead of the reply's
 * own error.
 */
#include "net/HttpClient.h"

#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

QNetworkRequest RequestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", kWebAccept);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kWebUserAgent));
    // Redirects are followed automatically, up to 15, but never from https to http. Cookies from
    // every answer go into the manager's jar.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(15);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic);
    return request;
}

// Only absolute http and https addresses are asked for.
QString UnusableAddress(const QUrl& url)
{
    if (!url.isValid()) return QStringLiteral("Invalid address: ") + url.errorString();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("Unsupported address: ") + url.toString();
    if (url.host().isEmpty()) return QStringLiteral("No host in the address: ") + url.toString();
    return {};
}

}  // namespace

WebReply ReplyFrom(QNetworkReply* reply, const std::string& failure)
{
    // An empty failure lets the reply's own outcome decide. Otherwise the body is dropped and the
    // recorded reason is the error.
    if (failure.empty()) return ReplyFrom(reply, false);
    return WebReply{false, {}, failure};
}

WebReply ReplyFrom(QNetworkReply* reply, bool timedOut)
{
    WebReply answer;
    // The body is read only while the reply is open. An error leaves ok false but keeps any body
    // received.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    answer.body.assign(body.constData(), static_cast<size_t>(body.size()));
    if (timedOut) {
        answer.error = "Connection timed out";
    } else if (reply->error() != QNetworkReply::NoError) {
        answer.error = reply->errorString().toStdString();
    } else {
        answer.ok = true;
    }
    return answer;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent)
{
    // The cookies the services set are kept for as long as the client lives.
    manager_.setCookieJar(new QNetworkCookieJar(&manager_));
}

HttpClient::~HttpClient()
{
    // Whoever waits for an answer may be gone already: the requests end
    // without calling anybody.
    for (QNetworkReply* reply : manager_.findChildren<QNetworkReply*>()) {
        // Disconnecting before abort() keeps the finished handler from calling back an owner that
        // may already be gone.
        disconnect(reply, nullptr, this, nullptr);
        if (reply->isRunning()) reply->abort();
    }
}

QPointer<QNetworkReply> HttpClient::Get(const QString& address, Handler handler, RequestLimits limits)
{
    const QUrl url(address);
    const QString unusable = UnusableAddress(url);
    if (!unusable.isEmpty()) {
        // The handler still runs from the event loop, as for any answer.
        QTimer::singleShot(0, this, [handler, unusable] { handler(WebReply{false, {}, unusable.toStdString()}); });
        return nullptr;
    }
    QNetworkReply* reply = manager_.get(RequestFor(url));
    Track(reply, std::move(handler), {}, limits);
    return reply;
}

QPointer<QNetworkReply> HttpClient::Post(const QString& address, const QByteArray& contentType,
                                         const QByteArray& body, Handler handler, UploadProgress progress,
                                         RequestLimits limits)
{
    const QUrl url(address);
    const QString unusable = UnusableAddress(url);
    if (!unusable.isEmpty()) {
        QTimer::singleShot(0, this, [handler, unusable] { handler(WebReply{false, {}, unusable.toStdString()}); });
        return nullptr;
    }
    QNetworkRequest request = RequestFor(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = manager_.post(request, body);
    Track(reply, std::move(handler), std::move(progress), limits);
    return reply;
}

void HttpClient::Track(QNetworkReply* reply, Handler handler, UploadProgress progress, RequestLimits limits)
{
    ++pending_;
    // Why the client ended the request itself (empty: it did not).
    auto failure = std::make_shared<std::string>();
    // Only the first reason is kept. A check tripping after the abort neither changes the error
    // nor aborts again.
    const auto end = [reply, failure](const std::string& reason) {
        if (!failure->empty()) return;
        *failure = reason;
        reply->abort();
    };
    // The time-out runs while nothing moves: every byte sent or received
    // starts it again, so a large upload on a slow line is not cut off.
    auto* timer = new QTimer(reply);
    // The timers are children of the reply and are deleted with it.
    timer->setSingleShot(true);
    timer->setInterval(timeoutMs_);
    connect(timer, &QTimer::timeout, reply, [end] { end("Connection timed out"); });

    // The bytes moved both ways, for the window of the slowest pace allowed.
    auto moved = std::make_shared<qint64>(0);
    auto lastSent = std::make_shared<qint64>(0);
    auto lastReceived = std::make_shared<qint64>(0);
    if (limits.deadlineMs > 0) {
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        // The message rounds up to whole seconds, so 2500 ms reads as 3 seconds.
        const int seconds = (limits.deadlineMs + 999) / 1000;
        connect(deadline, &QTimer::timeout, reply,
                [end, seconds] { end("No complete answer within " + std::to_string(seconds) + " seconds"); });
        deadline->start(limits.deadlineMs);
    }
    if (limits.minBytesMoved > 0 && limits.movedWindowMs > 0) {
        // This timer repeats. Each firing compares the bytes counted since the last firing with
        // the minimum, then resets the count. With a minimum of 1000 and a window of 10000 ms, 600
        // bytes moved ends the request with "Less than 1000 bytes moved in 10 seconds".
        auto* pace = new QTimer(reply);
        const int seconds = (limits.movedWindowMs + 999) / 1000;
        connect(pace, &QTimer::timeout, reply, [end, moved, limits, seconds] {
            if (*moved < limits.minBytesMoved)
                end("Less than " + std::to_string(limits.minBytesMoved) + " bytes moved in " + std::to_string(seconds) +
                    " seconds");
            *moved = 0;
        });
        pace->start(limits.movedWindowMs);
    }

    connect(reply, &QNetworkReply::uploadProgress, reply,
            [timer, progress, moved, lastSent](qint64 sent, qint64 total) {
                timer->start();
                // Qt reports running totals, so only the growth since the previous report is
                // added.
                if (sent > *lastSent) *moved += sent - *lastSent;
                *lastSent = sent;
                // Qt closes an upload with a report of 0 of 0, which says nothing.
                if (progress && !(sent == 0 && total == 0)) progress(sent, total);
            });
    // total is -1 while the size is unknown, which never exceeds the limit. An announced size over
    // the limit ends the request at the first report.
    connect(reply, &QNetworkReply::downloadProgress, timer,
            [timer, moved, lastReceived, limits, end](qint64 received, qint64 total) {
                timer->start();
                if (received > *lastReceived) *moved += received - *lastReceived;
                *lastReceived = received;
                // An answer announced or grown past the limit is ended before
                // it is held in memory.
                if (limits.maxAnswerBytes > 0 && (received > limits.maxAnswerBytes || total > limits.maxAnswerBytes))
                    end("The answer is larger than " + std::to_string(limits.maxAnswerBytes) + " bytes");
            });
    // abort() also ends here, so this runs for every request, whoever ended it.
    connect(reply, &QNetworkReply::finished, this, [this, reply, timer, failure, handler, limits] {
        timer->stop();
        --pending_;
        WebReply answer = ReplyFrom(reply, *failure);
        // The full body is checked too, so an answer over the limit fails even when no progress
        // report caught it.
        if (answer.ok && limits.maxAnswerBytes > 0 &&
            answer.body.size() > static_cast<std::size_t>(limits.maxAnswerBytes))
            answer = WebReply{false, {}, "The answer is larger than " + std::to_string(limits.maxAnswerBytes) + " bytes"};
        // deleteLater keeps the reply, and any QPointer to it, valid while the handler runs.
        reply->deleteLater();
        handler(answer);
    });
    // Started last, so the inactivity time-out also covers connecting and the wait for the first
    // byte.
    timer->start();
}

void HttpClient::AbortAll()
{
    // Each abort runs that request's finished handler, which reports an error.
    for (QNetworkReply* reply : manager_.findChildren<QNetworkReply*>())
        if (reply->isRunning()) reply->abort();
}
