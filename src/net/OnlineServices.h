#pragma once

#include <functional>
#include <string>

#include "net/HttpClient.h"

class MultipartBody;

// The requests of the online services, on the hosts of the deployment (or
// of ORVABSL_VERSION_SERVICE / ORVABSL_SOFTWARE_SERVICE), shared by the
// window and orvabsl.

// The bounds of each request (see RequestLimits): the version document at
// most kVersionDocumentMaxBytes within kVersionCheckDeadlineMs; the page
// that shows the software service can be reached at most
// kReachAnswerMaxBytes within the same time (it is not read); the feedback
// upload at least kFeedbackMinBytesMoved in every kFeedbackMovedWindowMs.
inline constexpr long long kReachAnswerMaxBytes = 1024 * 1024;
RequestLimits VersionDocumentLimits();
RequestLimits ReachabilityLimits();
RequestLimits FeedbackUploadLimits();

// GET of a version document on the version service.
void RequestVersionDocument(HttpClient& client, const std::string& path, HttpClient::Handler handler);

// GET of "/" on the software service, to see that it can be reached before
// the feedback form is shown; the answer itself is not used.
void CheckSoftwareServiceReachable(HttpClient& client, HttpClient::Handler handler);

// POST of the feedback body to "/php-bin/app_feedback.php". done gets
// kFeedbackSent or kFeedbackSendError and the error text of a failed
// request (empty when the service answered without "Script Completed").
// Returns the request, so that closing the form can abandon it.
QPointer<QNetworkReply> PostFeedback(HttpClient& client, const MultipartBody& body,
                  std::function<void(int result, const std::string& lastError)> done,
                  HttpClient::UploadProgress progress = {});
