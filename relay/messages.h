#pragma once
// The SSH agent protocol's message numbers, named once for the relay, its
// tests, its fuzz target and the load generator.

#include <cstdint>

namespace Message {

inline constexpr std::uint8_t echec = 5;                 // SSH_AGENT_FAILURE
inline constexpr std::uint8_t succes = 6;                // SSH_AGENT_SUCCESS
inline constexpr std::uint8_t demandeIdentites = 11;     // SSH_AGENTC_REQUEST_IDENTITIES
inline constexpr std::uint8_t reponseIdentites = 12;     // SSH_AGENT_IDENTITIES_ANSWER
inline constexpr std::uint8_t demandeSignature = 13;     // SSH_AGENTC_SIGN_REQUEST
inline constexpr std::uint8_t reponseSignature = 14;     // SSH_AGENT_SIGN_RESPONSE
inline constexpr std::uint8_t ajoutIdentite = 17;        // SSH_AGENTC_ADD_IDENTITY
inline constexpr std::uint8_t retraitIdentite = 18;      // SSH_AGENTC_REMOVE_IDENTITY
inline constexpr std::uint8_t retraitTout = 19;          // SSH_AGENTC_REMOVE_ALL_IDENTITIES
inline constexpr std::uint8_t verrouiller = 22;          // SSH_AGENTC_LOCK
inline constexpr std::uint8_t deverrouiller = 23;        // SSH_AGENTC_UNLOCK
inline constexpr std::uint8_t ajoutContraint = 25;       // SSH_AGENTC_ADD_ID_CONSTRAINED
inline constexpr std::uint8_t ajoutCarteContraint = 26;  // SSH_AGENTC_ADD_SMARTCARD_KEY_CONSTRAINED
inline constexpr std::uint8_t extension = 27;            // SSH_AGENTC_EXTENSION

}  // namespace Message
