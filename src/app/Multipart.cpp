/*
 * Builds a multipart/form-data body in one string, together with the helpers its parts use: a base
 * name, a content type from the extension, and quoting for header values. Parts are added with a
 * boundary line first; Bytes appends the closing boundary. A random boundary is redrawn whenever
 * new content contains it, and every part already written is rewritten to the new boundary. A
 * boundary given by the caller is never redrawn. AddFile opens and reads a regular file under a
 * size limit, then hands it to AddFileContent.
 */
#include "app/Multipart.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "log/FileSafety.h"

namespace {

std::string RandomBoundary()
{
    static const char digits[] = "0123456789abcdef";
    std::random_device device;
    // Each call seeds its own generator, so the result is the fixed prefix plus 24 lowercase hex
    // digits.
    std::mt19937_64 generator(device());
    std::string boundary = "--------OrvaBSL";
    for (int i = 0; i < 24; ++i)
        boundary += digits[generator() % 16];
    return boundary;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string FileBaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ContentTypeForFile(const std::string& fileName)
{
    struct Type {
        const char* extension;
        const char* type;
    };
    static const Type types[] = {
        {".txt", "text/plain"},      {".log", "text/plain"},      {".csv", "text/csv"},
        {".htm", "text/html"},       {".html", "text/html"},      {".xml", "text/xml"},
        {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".gz", "application/gzip"},
        {".png", "image/png"},       {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},       {".bmp", "image/bmp"},       {".doc", "application/msword"},
        {".xls", "application/vnd.ms-excel"},
    };
    // The extension is taken from the base name and lowercased, so a dot in a folder name is
    // ignored and "Report.TXT" gives text/plain. Only the last dot counts: "data.tar.gz" gives
    // application/gzip.
    const std::string name = Lower(FileBaseName(fileName));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = name.substr(dot);
        for (const Type& t : types)
            if (extension == t.extension) return t.type;
    }
    return "application/octet-stream";
}

std::string QuotedHeaderValue(const std::string& value)
{
    std::string quoted;
    for (const char c : value) {
        if (c == '"') {
            // The quote, CR and LF are the only bytes changed; for example a"b becomes a%22b.
            quoted += "%22";
        } else if (c == '\r') {
            quoted += "%0D";
        } else if (c == '\n') {
            quoted += "%0A";
        } else {
            quoted += c;
        }
    }
    return quoted;
}

MultipartBody::MultipartBody(std::string boundary) : boundary_(std::move(boundary))
{
    // Only a boundary drawn here marks randomBoundary_, the flag that allows EnsureBoundaryUnused
    // to redraw it.
    if (boundary_.empty()) {
        boundary_ = RandomBoundary();
        randomBoundary_ = true;
    }
}

void MultipartBody::EnsureBoundaryUnused(const std::string& content)
{
    // A random boundary that happens to occur in a part is drawn again;
    // the parts already added are rewritten with the new one.
    while (randomBoundary_ && (content.find(boundary_) != std::string::npos)) {
        // The part lines written earlier carry the boundary with two leading dashes, and only
        // those occurrences are replaced.
        const std::string old = "--" + boundary_;
        boundary_ = RandomBoundary();
        std::string rewritten;
        size_t from = 0;
        for (size_t at = parts_.find(old); at != std::string::npos; at = parts_.find(old, from)) {
            rewritten += parts_.substr(from, at - from) + "--" + boundary_;
            from = at + old.size();
        }
        parts_ = rewritten + parts_.substr(from);
    }
}

void MultipartBody::AddField(const std::string& name, const std::string& value)
{
    // The check runs before anything is appended, so the new part is written with the final
    // boundary.
    EnsureBoundaryUnused(value);
    parts_ += "--" + boundary_ + "\r\n";
    parts_ += "Content-Disposition: form-data; name=\"" + QuotedHeaderValue(name) + "\"\r\n";
    parts_ += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    parts_ += value + "\r\n";
}

void MultipartBody::AddFileContent(const std::string& partName, const std::string& fileName,
                                   const std::string& contentType, const std::string& content)
{
    EnsureBoundaryUnused(content);
    parts_ += "--" + boundary_ + "\r\n";
    parts_ += "Content-Disposition: form-data; name=\"" + QuotedHeaderValue(partName) + "\"; filename=\"" +
              QuotedHeaderValue(fileName) + "\"\r\n";
    parts_ += "Content-Type: " + contentType + "\r\n\r\n";
    parts_ += content + "\r\n";
}

int MultipartBody::AddFile(const std::string& path, unsigned long long maxBytes)
{
    // Opened without waiting: a FIFO chosen as the file would hold the form
    // up for ever.
    const OpenedFile opened = OpenRegularForReading(path);
    // A directory gives EISDIR, and any other non-regular file gives EINVAL.
    if (opened.notRegular) return S_ISDIR(opened.mode) ? EISDIR : EINVAL;
    if (!opened.Ok()) return opened.error;
    FILE* file = ::fdopen(opened.fd, "rb");
    if (!file) {
        // An fdopen that fails without setting errno is reported as EIO. The descriptor is closed
        // by hand here, because only a successful fdopen passes it to fclose.
        const int error = errno ? errno : EIO;
        ::close(opened.fd);
        return error;
    }
    struct stat st;
    if (::fstat(fileno(file), &st) != 0) {
        const int error = errno;
        std::fclose(file);
        return error;
    }
    // The size from fstat is checked first, so an oversized file is refused before any of it is
    // read.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        std::fclose(file);
        return EFBIG;
    }
    std::string content;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, n);
        // A file that grows past the limit while it is read is refused.
        if (content.size() > maxBytes) {
            std::fclose(file);
            return EFBIG;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // A read error discards whatever was read and adds no part.
    if (failed) return EIO;
    const std::string name = FileBaseName(path);
    // The base name serves as the part name, the file name and the source of the content type.
    AddFileContent(name, name, ContentTypeForFile(name), content);
    return 0;
}

std::string MultipartBody::ContentType() const
{
    return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartBody::Bytes() const
{
    // With no parts added, the body is the closing boundary line alone.
    return parts_ + "--" + boundary_ + "--\r\n";
}
