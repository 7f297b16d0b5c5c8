/*
 * The constructor binds a listening socket to a port the kernel picks on loopback and starts one
 * serving thread. That thread accepts connections and handles them one after another, so a
 * dribbling reply delays the next accept. The routes, the recorded requests and the condition
 * variable are shared with the test's thread under mutex_. Handle copies a route when a request
 * arrives, so Route must come before the client sends. Stop, which the destructor also runs, sets
 * stopping_, shuts the listener down, joins the thread and only then closes the sockets.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the tests of the online services.
// It runs in a thread of its own, so that a client in the test's thread (with
// or without an event loop) or in a child process can talk to it. Each
// connection carries one request; the server records every request as it
// arrived (method, path, headers in order, body) and answers from the routes
// the test set, 404 for any other path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HttpRequestSeen {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive); empty if none.
    std::string Header(const std::string& name) const
    {
        // Headers are scanned in the order they arrived, so with duplicates the first wins; the
        // length test skips the per-character compare, and "content-length" matches
        // "Content-Length".
        for (const auto& [key, value] : headers) {
            if (key.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < key.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(key[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return value;
        }
        return {};
    }
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Length and Connection
    bool hang = false;  // read the request and never answer (until the server stops)
    // Send the body one byte every dribbleMs (0: all at once), as a server
    // that keeps a request alive without ever finishing it.
    int dribbleMs = 0;
};

class LocalHttpServer {
public:
    // If socket, bind or listen fails, listener_ ends at -1, no thread starts, Running is false
    // and Port stays 0.
    LocalHttpServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads which one it chose.
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, so Serve sees listener_ and port_ already set.
        thread_ = std::thread([this] { Serve(); });
    }

    ~LocalHttpServer() { Stop(); }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool Running() const { return listener_ >= 0; }
    int Port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Route(const std::string& path, HttpResponse response)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(response);
    }

    std::vector<HttpRequestSeen> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // Waits (up to 10 s) until at least count requests have arrived.
    bool WaitForRequests(size_t count) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
    }

    void Stop()
    {
        // The exchange makes a second call, such as the destructor's after an explicit Stop,
        // return at once.
        if (stopping_.exchange(true)) return;
        // Shutdown wakes the poll in Serve without closing the descriptor; it is closed only after
        // the join, so Serve never polls or accepts on a closed number.
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        // These sockets are closed only after the join, because Handle appends to hanging_ from
        // the serving thread without the lock.
        for (const int socket : hanging_)
            ::close(socket);
        hanging_.clear();
    }

    // A port on 127.0.0.1 where nobody listens (connections are refused).
    static int UnusedPort()
    {
        // The port is bound to 0 so the kernel picks one, its number is read, and the socket is
        // closed, so no one listens there.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(s);
        return ntohs(address.sin_port);
    }

private:
    void Serve()
    {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms timeout bounds how long the loop takes to notice stopping_.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Handle runs on this thread, so each request is read and answered before the next
            // accept.
            Handle(connection);
        }
    }

    // Reads until the headers and the body announced are in; false when the
    // peer went away first.
    bool ReadRequest(int connection, HttpRequestSeen* request)
    {
        std::string data;
        size_t headerEnd = std::string::npos;
        size_t wanted = 0;
        char buffer[65536];
        for (;;) {
            // Done once the blank line is found and the announced body is in: with headerEnd 100
            // and Content-Length 5, data needs at least 109 bytes.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
            pollfd readable{connection, POLLIN, 0};
            // Ten seconds of silence or a closed peer abandons the request; it is then neither
            // recorded nor answered.
            if (::poll(&readable, 1, 10000) <= 0) return false;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    ParseHead(data.substr(0, headerEnd), request);
                    const std::string length = request->Header("Content-Length");
                    // Without Content-Length the request is taken to have no body.
                    wanted = length.empty() ? 0 : std::stoul(length);
                }
            }
        }
        // Bytes past the announced length are dropped.
        request->body = data.substr(headerEnd + 4, wanted);
        return true;
    }

    static void ParseHead(const std::string& head, HttpRequestSeen* request)
    {
        // The request line is split at its first two spaces: "GET /v?x=1 HTTP/1.1" gives method
        // "GET" and target "/v?x=1".
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t space1 = first.find(' ');
        const size_t space2 = first.find(' ', space1 + 1);
        request->method = first.substr(0, space1);
        request->target = first.substr(space1 + 1, space2 - space1 - 1);
        // Each later line is split at its first colon; spaces after the colon are stripped, the
        // name is kept as sent, and lines with no colon are skipped.
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ')
                ++valueStart;
            request->headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
        }
    }

    void Handle(int connection)
    {
        HttpRequestSeen request;
        if (!ReadRequest(connection, &request)) {
            ::close(connection);
            return;
        }
        HttpResponse response;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the lookup ignores the query, so "/v?x=1" is served by route "/v" while the
            // full target is recorded.
            const std::string path = request.target.substr(0, request.target.find('?'));
            const auto route = routes_.find(path);
            if (route != routes_.end()) {
                response = route->second;
            } else {
                response.status = 404;
                response.body = "not found";
            }
            // The request is recorded and waiters are woken before the reply is written, so
            // WaitForRequests can return while the reply is still being sent.
            requests_.push_back(request);
        }
        arrived_.notify_all();
        // A hanging connection gets no reply and stays open until Stop closes it.
        if (response.hang) {
            hanging_.push_back(connection);
            return;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            reply += name + ": " + value + "\r\n";
        // Content-Length and Connection: close always follow the route's own headers.
        reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        reply += "Connection: close\r\n\r\n";
        const size_t head = reply.size();
        reply += response.body;
        size_t sent = 0;
        while (sent < reply.size() && !stopping_) {
            // With dribbling, the head goes out in full, then the body goes one byte per sleep;
            // stopping_ is checked on each pass, so Stop cuts the reply short.
            if (response.dribbleMs > 0 && sent >= head) {
                std::this_thread::sleep_for(std::chrono::milliseconds(response.dribbleMs));
                if (::send(connection, reply.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
                ++sent;
                continue;
            }
            const size_t upTo = response.dribbleMs > 0 ? head : reply.size();
            // MSG_NOSIGNAL makes a client that has gone away end the loop through the return value
            // instead of raising SIGPIPE.
            const ssize_t n = ::send(connection, reply.data() + sent, upTo - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }

    // Any code not listed is sent with the reason text "Status".
    static const char* Reason(int status)
    {
        switch (status) {
            case 200:
                return "OK";
            case 301:
                return "Moved Permanently";
            case 302:
                return "Found";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "Status";
        }
    }

    // Stays -1 when setup failed, which is what Running reports.
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, HttpResponse> routes_;
    std::vector<HttpRequestSeen> requests_;
    // Sockets of hanging routes, which only Stop closes.
    std::vector<int> hanging_;
};

// Parts of a multipart/form-data body, in order.
struct FormPartSeen {
    std::string name;
    std::string fileName;  // empty for a text field
    std::string contentType;
    std::string content;
};

// The text fields of a feedback request, in the order the feedback service
// reads them; the log and the operator's file follow as file parts.
inline constexpr const char* kFeedbackFieldNames[] = {
    "EmailTo",         "EmailSubject",       "Name",           "Company Name",
    "Email",           "Telephone",          "Respond Via",    "Registered Name",
    "Registered Company", "Software Version", "Installation Path", "Computer Information",
    "Feedback"};

// The boundary is everything after "boundary=" in contentType, with surrounding quotes removed.
// Each part runs from a delimiter line to the CR LF before the next delimiter. Parsing stops at
// the closing "--" or at the first part with no header end or no following delimiter, returning
// the parts found so far.
inline std::vector<FormPartSeen> ParseMultipart(const std::string& contentType, const std::string& body)
{
    std::vector<FormPartSeen> parts;
    const size_t at = contentType.find("boundary=");
    if (at == std::string::npos) return parts;
    std::string boundary = contentType.substr(at + 9);
    if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const std::string delimiter = "--" + boundary;
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // A delimiter followed by "--" is the closing one.
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CR LF
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos) break;
        const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos) break;
        FormPartSeen part;
        const std::string head = body.substr(pos, headEnd - pos);
        // The name is looked up as "; name" so that the "name=" inside "filename=" is not taken
        // for it.
        auto quoted = [&head](const std::string& key) {
            const size_t k = head.find(key + "=\"");
            if (k == std::string::npos) return std::string();
            const size_t start = k + key.size() + 2;
            return head.substr(start, head.find('"', start) - start);
        };
        part.name = quoted("; name");
        part.fileName = quoted("filename");
        const size_t type = head.find("Content-Type: ");
        // The value runs to the end of its header line.
        if (type != std::string::npos) part.contentType = head.substr(type + 14, head.find("\r\n", type) - type - 14);
        part.content = body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(part);
        // pos now points at the next delimiter, which the next pass skips by adding its size.
        pos = next + 2;
    }
    return parts;
}
