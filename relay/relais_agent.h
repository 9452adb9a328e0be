#pragma once
// Carries SSH agent frames between a verified client and its agent, letting
// through only key-list and signature requests and a few named extensions;
// every other request is answered by the relay with SSH_AGENT_FAILURE, in
// request order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "peer/pair.h"

class RelaisAgent {
public:
    // One byte each: while an answer is slow, a client pipelining refused
    // requests (five bytes or more each) grows the queue by at most a fifth
    // of what it sends.
    enum class Attente : std::uint8_t { transmise, locale };

    // Bytes read from one side that do not yet form a whole frame. Frames are
    // taken from the front by moving an offset; the consumed bytes are dropped
    // once per read, so taking n frames costs O(n), not O(n^2).
    class Tampon {
    public:
        // Appends one read, first dropping whatever frames were taken.
        void ajouter(std::span<const std::uint8_t> octets);
        // The bytes not taken yet.
        std::span<const std::uint8_t> restant() const noexcept {
            return std::span(octets_).subspan(debut_);
        }
        // Marks the first n bytes of restant() as taken.
        void consommer(std::size_t n) noexcept { debut_ += n; }
        // Bytes held, taken ones included until the next append: what the
        // buffer costs in memory.
        std::size_t retenus() const noexcept { return octets_.size(); }

    private:
        std::vector<std::uint8_t> octets_;
        std::size_t debut_ = 0;
    };

    // What extraire() found at the front of a buffer.
    struct Extraction {
        enum class Etat {
            trame,        // a whole frame, length field included
            incomplete,   // not a whole frame yet: read more
            erreurTrame,  // declared length 0 or above tailleMax
        };
        Etat etat;
        // Only for Etat::trame; valid until the buffer is next appended to.
        std::span<const std::uint8_t> trame;
    };

    static constexpr std::uint32_t tailleMax = 262144;
    static constexpr std::size_t tailleEnTete = 4;
    static constexpr std::size_t tailleLecture = 65536;
    static constexpr std::uint8_t typeExtension = 27;
    static constexpr std::int64_t refusJournalises = 4;

    // A complete SSH_AGENT_FAILURE frame: length 1, type 5.
    static constexpr std::array<std::uint8_t, 5> echec{0, 0, 0, 1, 5};

    // Request types let through whatever their body:
    // SSH_AGENTC_REQUEST_IDENTITIES and SSH_AGENTC_SIGN_REQUEST.
    static constexpr std::array<bool, 256> permis = [] {
        std::array<bool, 256> t{};
        t[11] = true;
        t[13] = true;
        return t;
    }();

    // Extension names let through, compared byte for byte. The session-binding
    // extension is sent by a modern ssh on every agent connection, and an
    // agent refuses to sign with a destination-constrained key without it.
    // Three constant names: a length-and-bytes comparison beats hashing them.
    static constexpr std::array<std::string_view, 3> extensionsPermises{
        "user@example.com",
        "query",
        "session-bind@openssh.com",
    };

    // Borrows both descriptors: the caller closes them after boucle().
    RelaisAgent(int client, int agent, Pair::Identite pair);

    // Runs until either side closes, an I/O call fails or a frame declares a
    // length outside 1..tailleMax.
    void boucle();

    // Takes the first whole frame off the front of the buffer. The length is
    // judged from its 4 bytes alone, before any of the body has arrived.
    static Extraction extraire(Tampon& tampon);

    // Whether one complete client frame (at least 5 bytes) may reach the agent.
    static bool permise(std::span<const std::uint8_t> trame);

    int client;
    int agent;
    Pair::Identite pair;
    Tampon depuisClient;
    Tampon depuisAgent;
    std::deque<Attente> file;
    std::int64_t refus = 0;

private:
    // Bytes bound for one side, gathered while one read is handled and
    // written in a single call: a client pipelining requests, or an agent
    // answering several at once, costs one write per read instead of one
    // per frame. The bytes and their order are those of frame-by-frame writes.
    class Lot {
    public:
        void ajouter(std::span<const std::uint8_t> octets) { octets_.insert(octets_.end(), octets.begin(), octets.end()); }
        // Writes everything gathered; false when the write failed.
        bool envoyer(int fd);

    private:
        std::vector<std::uint8_t> octets_;
    };

    // Forwards or refuses one client frame; false when a write failed.
    bool demande(std::span<const std::uint8_t> trame);
    // Passes one agent frame back and then the failure replies queued behind
    // it; false when a write failed.
    bool reponse(std::span<const std::uint8_t> trame);

    Lot versAgent_;
    Lot versClient_;
};
