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
#include "relay/messages.h"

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
    static constexpr std::int64_t refusJournalises = 4;
    // Bytes bound for one side past which the other side is no longer read
    // until they drain. A peer that stops reading thus stops the relay, and
    // with it, through the socket buffers, whoever feeds it: what the relay
    // holds stays near this bound plus one read's frames, however long that
    // peer keeps sending.
    static constexpr std::size_t sortieMax = 65536;
    // Requests awaiting their answer past which the client is no longer read:
    // an agent that takes requests and never answers cannot make the queue
    // grow without end.
    static constexpr std::size_t attentesMax = 65536;

    // A complete SSH_AGENT_FAILURE frame: length 1, then the type.
    static constexpr std::array<std::uint8_t, 5> echec{0, 0, 0, 1, Message::echec};

    // Request types let through whatever their body: the key list and signatures.
    static constexpr std::array<bool, 256> permis = [] {
        std::array<bool, 256> t{};
        t[Message::demandeIdentites] = true;
        t[Message::demandeSignature] = true;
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

    // Borrows both descriptors: the caller closes them after boucle(). The
    // relay makes them non-blocking.
    RelaisAgent(int client, int agent, Pair::Identite pair);

    // Runs until either side closes, an I/O call fails or a frame declares a
    // length outside 1..tailleMax. After an end of stream or a bad length,
    // what was already accepted for the other side is written out first, as
    // a relay writing each frame at once would have done.
    void boucle();

    // Takes the first whole frame off the front of the buffer. The length is
    // judged from its 4 bytes alone, before any of the body has arrived.
    static Extraction extraire(Tampon& tampon);

    // Whether one complete client frame (at least 5 bytes) may reach the agent.
    static bool permise(std::span<const std::uint8_t> trame);

private:
    // Bytes bound for one side, written as soon as that side takes them. Whole
    // frames are appended in order; a write takes whatever the socket accepts,
    // so a batch gathered from one read (a client pipelining requests, an
    // agent answering several at once) costs one call, and a side that reads
    // slowly never blocks the other.
    class Sortie {
    public:
        void ajouter(std::span<const std::uint8_t> octets);
        bool vide() const noexcept { return debut_ == octets_.size(); }
        std::size_t enAttente() const noexcept { return octets_.size() - debut_; }
        // Writes as much as the socket takes now; false when the write failed
        // (EAGAIN is no failure: the rest waits for the side to be writable).
        bool envoyer(int fd);

    private:
        std::vector<std::uint8_t> octets_;
        std::size_t debut_ = 0;
    };

    // Forwards or refuses one client frame.
    void demande(std::span<const std::uint8_t> trame);
    // Passes one agent frame back and then the failure replies queued behind it.
    void reponse(std::span<const std::uint8_t> trame);

    // Borrowed descriptors and who the client is, for the log lines.
    int client_;
    int agent_;
    Pair::Identite pair_;
    Tampon depuisClient_;
    Tampon depuisAgent_;
    // One entry per client request still owed an answer, in request order.
    std::deque<Attente> file_;
    std::int64_t refus_ = 0;
    Sortie versAgent_;
    Sortie versClient_;
};
