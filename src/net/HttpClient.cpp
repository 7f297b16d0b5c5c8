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

WebReply ReplyFrom(QNetworkReply* reply, bool timedOut)
{
    WebReply answer;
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
        disconnect(reply, nullptr, this, nullptr);
        if (reply->isRunning()) reply->abort();
    }
}

QPointer<QNetworkReply> HttpClient::Get(const QString& address, Handler handler)
{
    const QUrl url(address);
    const QString unusable = UnusableAddress(url);
    if (!unusable.isEmpty()) {
        // The handler still runs from the event loop, as for any answer.
        QTimer::singleShot(0, this, [handler, unusable] { handler(WebReply{false, {}, unusable.toStdString()}); });
        return nullptr;
    }
    QNetworkReply* reply = manager_.get(RequestFor(url));
    Track(reply, std::move(handler), {});
    return reply;
}

QPointer<QNetworkReply> HttpClient::Post(const QString& address, const QByteArray& contentType,
                                         const QByteArray& body, Handler handler, UploadProgress progress)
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
    Track(reply, std::move(handler), std::move(progress));
    return reply;
}

void HttpClient::Track(QNetworkReply* reply, Handler handler, UploadProgress progress)
{
    ++pending_;
    auto timedOut = std::make_shared<bool>(false);
    // The time-out runs while nothing moves: every byte sent or received
    // starts it again, so a large upload on a slow line is not cut off.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeoutMs_);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::uploadProgress, reply, [timer, progress](qint64 sent, qint64 total) {
        timer->start();
        // Qt closes an upload with a report of 0 of 0, which says nothing.
        if (progress && !(sent == 0 && total == 0)) progress(sent, total);
    });
    connect(reply, &QNetworkReply::downloadProgress, timer, [timer] { timer->start(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, timer, timedOut, handler] {
        timer->stop();
        --pending_;
        const WebReply answer = ReplyFrom(reply, *timedOut);
        reply->deleteLater();
        handler(answer);
    });
    timer->start();
}

void HttpClient::AbortAll()
{
    for (QNetworkReply* reply : manager_.findChildren<QNetworkReply*>())
        if (reply->isRunning()) reply->abort();
}
