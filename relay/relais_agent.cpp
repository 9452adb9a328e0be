#include "relay/relais_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "app/commun.h"
#include "app/socket.h"

namespace {

using Octets = std::span<const std::uint8_t>;

std::uint32_t grandBoutiste32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// The relay's one read buffer, in pages of its own: the kernel backs only
// the pages a read has written (one for key lists and signatures, instead of
// 64 KiB per relay). It stays with its thread for the next connection that
// thread serves, instead of being mapped and unmapped for each one, and all
// of it goes back when the thread ends (a waiting thread ends within seconds
// when no connection comes). Only the bytes a read has just written are ever
// looked at.
class TamponLecture {
public:
    TamponLecture() = default;
    ~TamponLecture() {
        if (octets_) ::munmap(octets_, RelaisAgent::tailleLecture);
    }
    TamponLecture(const TamponLecture&) = delete;
    TamponLecture& operator=(const TamponLecture&) = delete;

    // Maps it at the first use; false when it cannot be.
    bool preparer() {
        if (octets_) return true;
        void* p = ::mmap(nullptr, RelaisAgent::tailleLecture, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        octets_ = static_cast<std::uint8_t*>(p);
        return true;
    }
    std::span<std::uint8_t> octets() { return {octets_, RelaisAgent::tailleLecture}; }

private:
    std::uint8_t* octets_ = nullptr;
};

TamponLecture& tamponDuFil() {
    static thread_local TamponLecture tampon;
    return tampon;
}

// Why a relay stops.
enum class Fin { aucune, tropLongue };

enum class Lu { octets, finDeFlux, rien };

// One read into the shared read buffer, appended to the side's buffer. A
// signal arriving mid-read is no reason to drop a working relay; an error
// counts as the end of the stream.
Lu lire(int fd, std::span<std::uint8_t> lecture, RelaisAgent::Tampon& tampon) {
    for (;;) {
        ssize_t n = ::read(fd, lecture.data(), lecture.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Lu::rien;
        if (n <= 0) return Lu::finDeFlux;
        tampon.ajouter(lecture.first(std::size_t(n)));
        return Lu::octets;
    }
}

// Hands every whole frame of the buffer, in order, to traiter.
template <class Traiter>
Fin vider(RelaisAgent::Tampon& tampon, Traiter traiter) {
    for (;;) {
        auto e = RelaisAgent::extraire(tampon);
        switch (e.etat) {
            case RelaisAgent::Extraction::Etat::incomplete: return Fin::aucune;
            case RelaisAgent::Extraction::Etat::erreurTrame: return Fin::tropLongue;
            case RelaisAgent::Extraction::Etat::trame: traiter(e.trame); break;
        }
    }
}

bool nonBloquant(int fd) {
    int drapeaux = ::fcntl(fd, F_GETFL);
    if (drapeaux < 0) return false;
    return (drapeaux & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, drapeaux | O_NONBLOCK) == 0;
}

constexpr short lisible = POLLIN | POLLHUP | POLLERR;
constexpr short inscriptible = POLLOUT | POLLHUP | POLLERR;

}  // namespace

void RelaisAgent::Tampon::ajouter(std::span<const std::uint8_t> octets) {
    // Only an incomplete frame is left once frames are taken, so this moves
    // at most one frame per read.
    if (debut_ > 0) {
        octets_.erase(octets_.begin(), octets_.begin() + std::ptrdiff_t(debut_));
        debut_ = 0;
    }
    octets_.insert(octets_.end(), octets.begin(), octets.end());
}

RelaisAgent::RelaisAgent(int c, int a, Pair::Identite p) : client_(c), agent_(a), pair_(std::move(p)) {}

RelaisAgent::Extraction RelaisAgent::extraire(Tampon& tampon) {
    Octets r = tampon.restant();
    if (r.size() < tailleEnTete) return {Extraction::Etat::incomplete, {}};
    std::uint32_t longueur = grandBoutiste32(r.data());
    // Judged before the body arrives, so a hostile length never makes a
    // buffer grow towards it.
    if (longueur == 0 || longueur > tailleMax) return {Extraction::Etat::erreurTrame, {}};
    std::size_t total = tailleEnTete + longueur;
    if (r.size() < total) return {Extraction::Etat::incomplete, {}};
    tampon.consommer(total);
    return {Extraction::Etat::trame, r.first(total)};
}

bool RelaisAgent::permise(std::span<const std::uint8_t> trame) {
    constexpr std::size_t positionType = 4;
    constexpr std::size_t positionNom = 9;  // after the type and the name's 4 length bytes
    if (trame.size() <= positionType) return false;
    std::uint8_t type = trame[positionType];
    if (permis[type]) return true;
    if (type != Message::extension || trame.size() < positionNom) return false;
    std::uint32_t longueurNom = grandBoutiste32(trame.data() + positionType + 1);
    if (longueurNom > trame.size() - positionNom) return false;
    std::string_view nom(reinterpret_cast<const char*>(trame.data() + positionNom), longueurNom);
    return std::ranges::find(extensionsPermises, nom) != extensionsPermises.end();
}

bool RelaisAgent::Sortie::envoyer(int fd) {
    while (!vide()) {
        ssize_t n = ::send(fd, octets_.data() + debut_, enAttente(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        debut_ += std::size_t(n);
    }
    // Room for one read's worth stays for the next batch; what a large frame
    // or a slow reader needed goes back, so it is not held for the rest of
    // the relay.
    if (octets_.capacity() > tailleLecture)
        std::vector<std::uint8_t>().swap(octets_);
    else
        octets_.clear();
    debut_ = 0;
    return true;
}

void RelaisAgent::Sortie::ajouter(std::span<const std::uint8_t> octets) {
    // The bytes already written are dropped once they outweigh the rest, so
    // moving what waits costs at most as much as writing it did.
    if (debut_ > 0 && debut_ >= enAttente()) {
        octets_.erase(octets_.begin(), octets_.begin() + std::ptrdiff_t(debut_));
        debut_ = 0;
    }
    octets_.insert(octets_.end(), octets.begin(), octets.end());
}

void RelaisAgent::demande(std::span<const std::uint8_t> trame) {
    if (permise(trame)) {
        file_.push_back(Attente::transmise);
        versAgent_.ajouter(trame);
        return;
    }
    ++refus_;
    if (refus_ <= refusJournalises)
        Commun::journal().ecrire(Commun::Niveau::defaut, "demande de type %hhu refusee, %{public}s",
                                 {trame[4], pair_.description()});
    if (file_.empty()) {
        versClient_.ajouter(echec);
        return;
    }
    // Its answer must wait for the answers to every request before it.
    file_.push_back(Attente::locale);
}

void RelaisAgent::reponse(std::span<const std::uint8_t> trame) {
    // An agent frame while nothing is pending is still passed on, and
    // answers nothing.
    if (!file_.empty() && file_.front() == Attente::transmise) file_.pop_front();
    versClient_.ajouter(trame);
    while (!file_.empty() && file_.front() == Attente::locale) {
        file_.pop_front();
        versClient_.ajouter(echec);
    }
}

void RelaisAgent::boucle() {
    TamponLecture& lecture = tamponDuFil();
    // Without its read buffer the relay cannot run: it ends as if a read had failed.
    if (!lecture.preparer()) return;
    if (!nonBloquant(client_) || !nonBloquant(agent_)) return;
    Fin fin = Fin::aucune;
    // Set at an end of stream or a bad length: nothing more is read, and the
    // relay ends once what either side was already owed is written.
    bool fermeture = false;
    for (;;) {
        // A side is read only while the output it feeds has room: a peer that
        // does not read holds back the other side instead of filling memory.
        const bool lireClient = !fermeture && versAgent_.enAttente() < sortieMax &&
                                versClient_.enAttente() < sortieMax && file_.size() < attentesMax;
        const bool lireAgent = !fermeture && versClient_.enAttente() < sortieMax;
        const short pourClient = short((lireClient ? POLLIN : 0) | (versClient_.vide() ? 0 : POLLOUT));
        const short pourAgent = short((lireAgent ? POLLIN : 0) | (versAgent_.vide() ? 0 : POLLOUT));
        if (pourClient == 0 && pourAgent == 0) break;  // closing, and everything owed is written
        // The client is watched even when it is owed nothing and not read: a
        // client that hangs up meanwhile (an agent that stalls, say) ends its
        // relay at once. The agent, when waited on for nothing, is left out,
        // so that its hang-up cannot wake the loop over and over while the
        // answers it gave wait for a slow client.
        pollfd attente[2] = {{client_, pourClient, 0}, {pourAgent != 0 ? agent_ : -1, pourAgent, 0}};
        if (::poll(attente, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const short etatClient = attente[0].revents, etatAgent = attente[1].revents;
        // Gone both ways: nothing it sent can be answered any more.
        if (pourClient == 0 && (etatClient & (POLLHUP | POLLERR))) break;
        if ((pourClient & POLLOUT) && (etatClient & inscriptible) && !versClient_.envoyer(client_)) break;
        if ((pourAgent & POLLOUT) && (etatAgent & inscriptible) && !versAgent_.envoyer(agent_)) break;
        // Hang-up and error count as readable: the read then says how it ended.
        if (lireClient && (etatClient & lisible)) {
            Lu lu = lire(client_, lecture.octets(), depuisClient_);
            if (lu == Lu::finDeFlux) fermeture = true;
            if (lu == Lu::octets) {
                if (vider(depuisClient_, [this](Octets t) { demande(t); }) == Fin::tropLongue) {
                    fin = Fin::tropLongue;
                    fermeture = true;
                }
                // Written at once: the socket nearly always takes it all, and
                // no turn of the loop is spent waiting for room.
                if (!versAgent_.envoyer(agent_) || !versClient_.envoyer(client_)) break;
            }
        }
        if (lireAgent && !fermeture && (etatAgent & lisible)) {
            Lu lu = lire(agent_, lecture.octets(), depuisAgent_);
            if (lu == Lu::finDeFlux) fermeture = true;
            if (lu == Lu::octets) {
                if (vider(depuisAgent_, [this](Octets t) { reponse(t); }) == Fin::tropLongue) {
                    fin = Fin::tropLongue;
                    fermeture = true;
                }
                if (!versClient_.envoyer(client_)) break;
            }
        }
    }
    if (fin == Fin::tropLongue)
        Commun::journal().ecrire(Commun::Niveau::defaut, "trame trop longue, relais ferme, %{public}s",
                                 {pair_.description()});
    if (refus_ > refusJournalises)
        Commun::journal().ecrire(Commun::Niveau::defaut, "relais ferme, %{public}s : %ld demandes refusees en tout",
                                 {pair_.description(), long(refus_)});
}
