#pragma once

#include <string>

// A multipart/form-data request body, built in memory: text fields and file
// parts in the order they are added.
class MultipartBody {
public:
    // boundary: empty for a random one.
    explicit MultipartBody(std::string boundary = {});

    void AddField(const std::string& name, const std::string& value);

    // Adds a file part named after the file (the name without its folder),
    // with the content type its name suggests. Returns 0, or the system's
    // error number when the file cannot be read (nothing is added then).
    // maxBytes: a larger file is refused with EFBIG.
    int AddFile(const std::string& path, unsigned long long maxBytes);
    // The same with the content already read.
    void AddFileContent(const std::string& partName, const std::string& fileName, const std::string& contentType,
                        const std::string& content);

    // "multipart/form-data; boundary=..."
    std::string ContentType() const;
    // The whole body with its closing boundary.
    std::string Bytes() const;
    const std::string& Boundary() const { return boundary_; }

private:
    void EnsureBoundaryUnused(const std::string& content);

    std::string boundary_;
    std::string parts_;
    bool randomBoundary_ = false;
};

// The name of a file without its folder.
std::string FileBaseName(const std::string& path);

// The content type of a file part, from the file name's extension
// ("application/octet-stream" for any that is not known).
std::string ContentTypeForFile(const std::string& fileName);

// A name put between the quotes of a Content-Disposition header: quotes,
// CR and LF are percent-encoded so that a file name cannot end the header.
std::string QuotedHeaderValue(const std::string& value);
