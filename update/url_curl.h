#pragma once
// Addresses parsed by libcurl's own URL parser, so that the address that was
// checked is exactly the one the transfer uses.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace MiseAJour {

struct LibererUrl {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlCurl = std::unique_ptr<CURLU, LibererUrl>;

// The parsed address when the update may contact it, else nothing.
UrlCurl urlAutorisee(std::string_view adresse);

}  // namespace MiseAJour
