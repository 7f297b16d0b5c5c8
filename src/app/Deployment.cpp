#include "app/Deployment.h"

#include <cstdlib>

#include "orva_deployment.h"

std::string SupportWebSite()
{
    std::string site = ORVABSL_SUPPORT_SITE;
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    return site;
}

std::string SupportEmail()
{
    return ORVABSL_SUPPORT_EMAIL;
}

std::string SupportLiteratureAddress()
{
    return SupportWebSite() + "/support/literature/";
}

std::string MakerContactBlock()
{
    // Only what the deployment settings give: no postal address or telephone
    // number is made up here.
    return "Corvane Devices, Inc\n"
           "E-mail: " +
           SupportEmail() + "\nWeb: " + SupportWebSite() + "\n";
}

namespace {

std::string WithoutTrailingSlash(std::string address)
{
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

std::string BaseFromEnvironment(const char* variable, const char* built)
{
    const char* value = std::getenv(variable);
    return WithoutTrailingSlash(value && value[0] ? value : built);
}

}  // namespace

std::string VersionServiceBase()
{
    return BaseFromEnvironment("ORVABSL_VERSION_SERVICE", ORVABSL_VERSION_SERVICE);
}

std::string SoftwareServiceBase()
{
    return BaseFromEnvironment("ORVABSL_SOFTWARE_SERVICE", ORVABSL_SOFTWARE_SERVICE);
}

std::string PublicWebSite()
{
    return WithoutTrailingSlash(ORVABSL_PUBLIC_WEB_SITE);
}

std::string PublicWebSiteHost()
{
    const std::string host = HostOfAddress(PublicWebSite());
    return host.empty() ? PublicWebSite() : host;
}

std::string HostOfAddress(const std::string& address)
{
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return {};
    size_t start = scheme + 3;
    size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
    }
    const size_t colon = authority.find(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

std::string ServiceAddress(const std::string& base, const std::string& path)
{
    std::string address = WithoutTrailingSlash(base);
    if (path.empty() || path[0] != '/') address += '/';
    return address + path;
}

std::string AddressWithoutCredentials(const std::string& address)
{
    const std::size_t scheme = address.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = address.find_first_of("/?#", start);
    const std::size_t at = address.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return address;
    return address.substr(0, start) + address.substr(at + 1);
}
