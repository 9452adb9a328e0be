#pragma once
// The few SSH agent frames the load generator sends and reads back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "relay/messages.h"

namespace Trames {

using Octets = std::vector<std::uint8_t>;

inline constexpr std::size_t enTete = 4;
// What a reply may declare before the generator calls the peer broken.
inline constexpr std::uint32_t longueurMax = 262144;

// SSH_AGENTC_REQUEST_IDENTITIES.
Octets liste();
// SSH_AGENTC_SIGN_REQUEST of donnees with the key whose public blob is cle.
Octets signature(std::span<const std::uint8_t> cle, std::string_view donnees);

// Size of the whole frame at the front (length field included); 0 while it is
// incomplete; nothing when its declared length is out of range.
std::optional<std::size_t> tailleTrame(std::span<const std::uint8_t> octets);

// The public blob of the first key of an identities answer (whole frame).
std::optional<Octets> premiereCle(std::span<const std::uint8_t> trame);

}  // namespace Trames
