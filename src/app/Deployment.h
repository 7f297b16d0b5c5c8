#pragma once

#include <string>

// Where operators are sent for help. The web site and the e-mail address
// are deployment settings of the build (CMake cache variables
// ORVABSL_SUPPORT_SITE and ORVABSL_SUPPORT_EMAIL).

// The maker's web site, without a trailing "/".
std::string SupportWebSite();

// The support e-mail address.
std::string SupportEmail();

// The page of user manuals: the web site + "/support/literature/".
std::string SupportLiteratureAddress();

// The contact block at the end of the help text: company, postal address,
// telephone, fax, e-mail and web site, one item per line.
std::string MakerContactBlock();

// The maker's web services, as base addresses with their scheme and without
// a trailing "/" (https by default). The environment variables
// ORVABSL_VERSION_SERVICE and ORVABSL_SOFTWARE_SERVICE, when set and not
// empty, replace the build's settings (ORVABSL_VERSION_SERVICE,
// ORVABSL_SOFTWARE_SERVICE).
std::string VersionServiceBase();
std::string SoftwareServiceBase();

// The maker's public web site (ORVABSL_PUBLIC_WEB_SITE) and its host name,
// which the feedback form names when the service cannot be reached.
std::string PublicWebSite();
std::string PublicWebSiteHost();

// The host part of an absolute address ("https://www.x.example:8080/a" gives
// "www.x.example"); empty when there is none.
std::string HostOfAddress(const std::string& address);

// The address as it may be shown: without the user name and password a
// deployment may carry in it ("https://user:secret@host/x" is shown as
// "https://host/x").
std::string AddressWithoutCredentials(const std::string& address);

// A base address and a path joined with exactly one "/" between them.
std::string ServiceAddress(const std::string& base, const std::string& path);
