/*
 * Builds the service requests on an HttpClient: each function joins a service base and a path with
 * ServiceAddress and sends the request with its own RequestLimits.
 */
#include "net/OnlineServices.h"

#include "app/Deployment.h"
#include "app/Feedback.h"
#include "app/Multipart.h"
#include "app/VersionCheck.h"

namespace {

// Reads the bytes as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// Bounds the document's size and overall time; no pace is required.
RequestLimits VersionDocumentLimits()
{
    RequestLimits limits;
    limits.maxAnswerBytes = kVersionDocumentMaxBytes;
    limits.deadlineMs = kVersionCheckDeadlineMs;
    return limits;
}

RequestLimits ReachabilityLimits()
{
    RequestLimits limits;
    limits.maxAnswerBytes = kReachAnswerMaxBytes;
    limits.deadlineMs = kVersionCheckDeadlineMs;
    return limits;
}

// Only a pace is required, with no size or time cap, so a long upload on a slow line runs as long
// as it keeps moving.
RequestLimits FeedbackUploadLimits()
{
    RequestLimits limits;
    limits.minBytesMoved = kFeedbackMinBytesMoved;
    limits.movedWindowMs = kFeedbackMovedWindowMs;
    return limits;
}

void RequestVersionDocument(HttpClient& client, const std::string& path, HttpClient::Handler handler)
{
    client.Get(Q(ServiceAddress(VersionServiceBase(), path)), std::move(handler), VersionDocumentLimits());
}

void CheckSoftwareServiceReachable(HttpClient& client, HttpClient::Handler handler)
{
    client.Get(Q(ServiceAddress(SoftwareServiceBase(), kServiceReachPath)), std::move(handler), ReachabilityLimits());
}

QPointer<QNetworkReply> PostFeedback(HttpClient& client, const MultipartBody& body,
                  std::function<void(int result, const std::string& lastError)> done,
                  HttpClient::UploadProgress progress)
{
    // The multipart body is built once and copied into the QByteArray the request sends.
    const std::string bytes = body.Bytes();
    // The result comes from the ok flag and the answer body. The error text is passed only for a
    // failed request.
    return client.Post(Q(ServiceAddress(SoftwareServiceBase(), kFeedbackScriptPath)),
                QByteArray::fromStdString(body.ContentType()), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                [done](const WebReply& reply) { done(FeedbackAnswerResult(reply.ok, reply.body), reply.ok ? std::string() : reply.error); },
                std::move(progress), FeedbackUploadLimits());
}
