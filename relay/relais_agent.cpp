#include "relay/relais_agent.h"

#include <poll.h>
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
// 64 KiB per relay) and takes them all back when the relay ends, where heap
// memory would stay with the allocator. Fresh pages read as zeros.
class TamponLecture {
public:
    TamponLecture()
        : octets_(static_cast<std::uint8_t*>(
              ::mmap(nullptr, RelaisAgent::tailleLecture, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~TamponLecture() {
        if (valide()) ::munmap(octets_, RelaisAgent::tailleLecture);
    }
    TamponLecture(const TamponLecture&) = delete;
    TamponLecture& operator=(const TamponLecture&) = delete;

    bool valide() const { return octets_ != MAP_FAILED; }
    std::span<std::uint8_t> octets() { return {octets_, RelaisAgent::tailleLecture}; }

private:
    std::uint8_t* octets_;
};

// Why a relay stops.
enum class Fin { aucune, entreeSortie, tropLongue };

// One read into the shared read buffer, appended to the side's buffer. A
// signal arriving mid-read is no reason to drop a working relay.
bool lire(int fd, std::span<std::uint8_t> lecture, RelaisAgent::Tampon& tampon) {
    for (;;) {
        ssize_t n = ::read(fd, lecture.data(), lecture.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        tampon.ajouter(lecture.first(std::size_t(n)));
        return true;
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
            case RelaisAgent::Extraction::Etat::trame:
                if (!traiter(e.trame)) return Fin::entreeSortie;
                break;
        }
    }
}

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

RelaisAgent::RelaisAgent(int c, int a, Pair::Identite p) : client(c), agent(a), pair(std::move(p)) {}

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
    if (type != typeExtension || trame.size() < positionNom) return false;
    std::uint32_t longueurNom = grandBoutiste32(trame.data() + positionType + 1);
    if (longueurNom > trame.size() - positionNom) return false;
    std::string_view nom(reinterpret_cast<const char*>(trame.data() + positionNom), longueurNom);
    return std::ranges::find(extensionsPermises, nom) != extensionsPermises.end();
}

bool RelaisAgent::Lot::envoyer(int fd) {
    if (octets_.empty()) return true;
    bool ecrit = ecrireTout(fd, std::span<const std::uint8_t>(octets_));
    // Room for one read's worth stays for the next batch; what a large frame
    // needed goes back, so it is not held for the rest of the relay.
    if (octets_.capacity() > tailleLecture)
        std::vector<std::uint8_t>().swap(octets_);
    else
        octets_.clear();
    return ecrit;
}

bool RelaisAgent::demande(std::span<const std::uint8_t> trame) {
    if (permise(trame)) {
        file.push_back(Attente::transmise);
        versAgent_.ajouter(trame);
        return true;
    }
    // Every request before this one reaches the agent before the refusal is
    // logged or answered, as if each had been written on its own.
    if (!versAgent_.envoyer(agent)) return false;
    ++refus;
    if (refus <= refusJournalises)
        Commun::journal().ecrire(Commun::Niveau::defaut, "demande de type %hhu refusee, %{public}s",
                                 {trame[4], pair.description()});
    if (file.empty()) return ecrireTout(client, echec);
    // Its answer must wait for the answers to every request before it.
    file.push_back(Attente::locale);
    return true;
}

bool RelaisAgent::reponse(std::span<const std::uint8_t> trame) {
    // An agent frame while nothing is pending is still passed on, and
    // answers nothing.
    if (!file.empty() && file.front() == Attente::transmise) file.pop_front();
    versClient_.ajouter(trame);
    while (!file.empty() && file.front() == Attente::locale) {
        file.pop_front();
        versClient_.ajouter(echec);
    }
    return true;
}

void RelaisAgent::boucle() {
    TamponLecture lecture;
    // Without its read buffer the relay cannot run: it ends as if a read had failed.
    if (!lecture.valide()) return;
    pollfd attente[2] = {{client, POLLIN, 0}, {agent, POLLIN, 0}};
    Fin fin = Fin::aucune;
    while (fin == Fin::aucune) {
        attente[0].revents = 0;
        attente[1].revents = 0;
        if (::poll(attente, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fin = Fin::entreeSortie;
            break;
        }
        // Hang-up and error count as readable: the read then says how it ended.
        if (attente[0].revents != 0) {
            if (!lire(client, lecture.octets(), depuisClient)) {
                fin = Fin::entreeSortie;
                break;
            }
            fin = vider(depuisClient, [this](Octets t) { return demande(t); });
            if (fin != Fin::entreeSortie && !versAgent_.envoyer(agent)) fin = Fin::entreeSortie;
            if (fin != Fin::aucune) break;
        }
        if (attente[1].revents != 0) {
            if (!lire(agent, lecture.octets(), depuisAgent)) {
                fin = Fin::entreeSortie;
                break;
            }
            fin = vider(depuisAgent, [this](Octets t) { return reponse(t); });
            if (fin != Fin::entreeSortie && !versClient_.envoyer(client)) fin = Fin::entreeSortie;
        }
    }
    if (fin == Fin::tropLongue)
        Commun::journal().ecrire(Commun::Niveau::defaut, "trame trop longue, relais ferme, %{public}s",
                                 {pair.description()});
    if (refus > refusJournalises)
        Commun::journal().ecrire(Commun::Niveau::defaut, "relais ferme, %{public}s : %ld demandes refusees en tout",
                                 {pair.description(), long(refus)});
}
