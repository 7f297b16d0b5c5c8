#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "app/VersionCheck.h"

class QNetworkReply;
class QTimer;

// Bounds of one request beside the inactivity time-out, so that a hostile or
// broken server can hold neither the memory nor the time of the updater.
// A zero is no bound.
struct RequestLimits {
    qint64 maxAnswerBytes = 0;  // a longer answer is an error
    int deadlineMs = 0;         // the whole request, from start to the last byte
    // Fewer bytes than minBytesMoved sent and received together within any
    // window of movedWindowMs is an error (a server that answers a byte at a
    // time never trips the inactivity time-out).
    qint64 minBytesMoved = 0;
    int movedWindowMs = 0;
};

// The HTTP client of the online services. Requests run on the thread that
// makes them (the user-interface thread) without blocking it: each request
// returns at once and its handler is called from the event loop when the
// answer is complete, so window messages keep flowing meanwhile and nothing
// waits in a nested loop.
//
// Every request carries the Accept and User-Agent headers of the maker's
// services, follows redirects (never from https to http), keeps the cookies
// it is given for the life of the client, and fails when nothing moves for
// kTimeoutMs, with "Connection timed out" as its error.
class HttpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 15000;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    using Handler = std::function<void(const WebReply& reply)>;
    // sent and total bytes of the request body; total is -1 while unknown.
    using UploadProgress = std::function<void(qint64 sent, qint64 total)>;

    // GET of an absolute address. The handler is called exactly once, also
    // for an address that cannot be used (with the reason as its error).
    // The request under way is returned (null when none was made), so that
    // it can be abandoned with abort().
    QPointer<QNetworkReply> Get(const QString& address, Handler handler, RequestLimits limits = {});
    // POST of a body with its content type.
    QPointer<QNetworkReply> Post(const QString& address, const QByteArray& contentType, const QByteArray& body,
                                 Handler handler, UploadProgress progress = {}, RequestLimits limits = {});

    // Abandons every request under way; their handlers get an error.
    void AbortAll();
    // Requests under way.
    int Pending() const { return pending_; }

    // For tests: the inactivity time-out.
    void SetTimeoutMs(int ms) { timeoutMs_ = ms; }

private:
    void Track(QNetworkReply* reply, Handler handler, UploadProgress progress, RequestLimits limits);

    QNetworkAccessManager manager_;
    int pending_ = 0;
    int timeoutMs_ = kTimeoutMs;
};

// The reply of a finished network request as the online services see it:
// ok only for a success status; error holds the reason otherwise.
WebReply ReplyFrom(QNetworkReply* reply, bool timedOut);
// The same for a request the client ended itself: failure (when not empty)
// is the reason it was ended, and the answer is not kept.
WebReply ReplyFrom(QNetworkReply* reply, const std::string& failure);
