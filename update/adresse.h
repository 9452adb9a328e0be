#pragma once
// Which addresses the update may contact.

#include <optional>
#include <string>

namespace MiseAJour {

// True only for an HTTPS address on one of the allowed hosts (compared in
// lower case, no other sub-domain, no trailing dot), with no user name or
// password, and no port other than 443. The address is read by the same URL
// parser that makes the transfer, so what is checked is what is contacted.
bool adresseAutorisee(const std::optional<std::string>& adresse);

}  // namespace MiseAJour
