#include "update/telechargement.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/fd.h"
#include "update/adresse.h"
#include "platform/arbre.h"
#include "update/constantes.h"
#include "update/possession.h"
#include "update/url_curl.h"

namespace MiseAJour {

namespace {

using Horloge = std::chrono::steady_clock;

constexpr long statutOk = 200;
constexpr long lenteurOctets = 1;  // below one byte per second for delaiRequeteS: stalled
// The body of a redirect or an error page is read and dropped, up to this.
constexpr std::int64_t corpsIgnoreMax = 1 << 20;
constexpr mode_t dossierPrive = 0700;
constexpr mode_t fichierPrive = 0600;

struct LibererCurl {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using Poignee = std::unique_ptr<CURL, LibererCurl>;

// Why the transfer was stopped from our side.
enum class Arret { aucun, corpsIgnore, tropGrand, fichier };

struct Transfert {
    CURL* poignee;
    int fd;
    const std::atomic<bool>* abandon = nullptr;
    std::int64_t ecrits = 0;
    std::int64_t ignores = 0;
    Arret arret = Arret::aucun;
    int erreurFichier = 0;
};

void initialiserCurl() {
    static std::once_flag fait;
    std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t recevoir(char* donnees, size_t unite, size_t nombre, void* contexte) {
    auto& t = *static_cast<Transfert*>(contexte);
    const size_t taille = unite * nombre;  // libcurl always passes unite = 1
    long statut = 0;
    curl_easy_getinfo(t.poignee, CURLINFO_RESPONSE_CODE, &statut);
    // The body of any other answer (a redirect, an error page) decides
    // nothing: it is not stored, and a long one is not waited for. It is read
    // to its end when short, because only then does libcurl give the
    // redirect's target.
    if (statut != statutOk) {
        t.ignores += std::int64_t(taille);
        if (t.ignores <= corpsIgnoreMax) return taille;
        t.arret = Arret::corpsIgnore;
        return 0;
    }
    curl_off_t annonce = -1;
    curl_easy_getinfo(t.poignee, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &annonce);
    if (annonce > tailleMax || t.ecrits + std::int64_t(taille) > tailleMax) {
        t.arret = Arret::tropGrand;
        return 0;
    }
    for (size_t fait = 0; fait < taille;) {
        ssize_t n = ::write(t.fd, donnees + fait, taille - fait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            t.arret = Arret::fichier;
            t.erreurFichier = n < 0 ? errno : EIO;
            return 0;
        }
        fait += size_t(n);
    }
    t.ecrits += std::int64_t(taille);
    return taille;
}

// Called by libcurl about once a second even while nothing arrives, and
// while connecting: a non-zero answer ends the transfer at once.
int progression(void* contexte, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfert*>(contexte);
    return t.abandon && t.abandon->load() ? 1 : 0;
}

std::string majuscules(std::string texte) {
    for (char& c : texte) c = char(std::toupper(static_cast<unsigned char>(c)));
    return texte;
}

std::string nouveauDossier() {
    char* uuid = g_uuid_string_random();
    std::string nom = std::string(prefixeDossier) + majuscules(uuid);
    g_free(uuid);
    return dossierTemporaire() + "/" + nom;
}

// Options shared by every request of one download. Nothing here comes from
// the environment: no proxy, no cookie file, the build's trust store.
bool configurer(CURL* h, Transfert& t, char* erreur) {
    return curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, delaiRequeteS) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, lenteurOctets) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, delaiRequeteS) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progression) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erreur) == CURLE_OK;
}

std::string messageCurl(CURLcode code, const char* erreur) {
    return erreur && *erreur ? std::string(erreur) : std::string(curl_easy_strerror(code));
}

// Requests the address, then each allowed redirect, into the file; decides
// the outcome in this order: transfer error, no HTTP answer, status and
// final address, then the size of what was stored.
Telechargement transferer(UrlCurl url, const std::string& dossier, const std::atomic<bool>* abandon) {
    const std::string chemin = dossier + "/" + std::string(nomFichierImage);
    Fd fichier(::open(chemin.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fichierPrive));
    if (!fichier) return Echec::reseau(g_strerror(errno));

    Poignee h(curl_easy_init());
    if (!h) return Echec::reseau(curl_easy_strerror(CURLE_FAILED_INIT));
    Transfert t{h.get(), fichier.get(), abandon};
    char erreur[CURL_ERROR_SIZE] = {};
    if (!configurer(h.get(), t, erreur)) return Echec::reseau(curl_easy_strerror(CURLE_NOT_BUILT_IN));

    const auto echeance = Horloge::now() + std::chrono::seconds(delaiRessourceS);
    long statut = 0;
    for (int redirections = 0;; ++redirections) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now());
        if (reste.count() <= 0) return Echec::reseau(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        // Only the last answer's body is kept.
        if (::ftruncate(fichier.get(), 0) != 0 || ::lseek(fichier.get(), 0, SEEK_SET) != 0)
            return Echec::reseau(g_strerror(errno));
        t.ecrits = 0;
        t.ignores = 0;
        t.arret = Arret::aucun;
        erreur[0] = '\0';
        curl_easy_setopt(h.get(), CURLOPT_CURLU, url.get());
        curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, long(reste.count()));
        CURLcode code = curl_easy_perform(h.get());

        if (abandon && abandon->load()) return Echec::reseau(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
        if (t.arret == Arret::tropGrand) return Echec::contenu();
        if (t.arret == Arret::fichier) return Echec::reseau(g_strerror(t.erreurFichier));
        if (code != CURLE_OK && t.arret != Arret::corpsIgnore) return Echec::reseau(messageCurl(code, erreur));
        statut = 0;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &statut);
        if (statut == 0) return Echec::reseau("HTTP");

        char* suivante = nullptr;
        curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &suivante);
        if (!suivante) break;
        // A refused redirect ends the run with the redirect's own status.
        UrlCurl autorisee = urlAutorisee(suivante);
        if (!autorisee) break;
        if (redirections == redirectionsMax) return Echec::reseau(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
        url = std::move(autorisee);
    }

    char* finale = nullptr;
    curl_easy_getinfo(h.get(), CURLINFO_EFFECTIVE_URL, &finale);
    if (statut != statutOk || !adresseAutorisee(finale ? std::optional<std::string>(finale) : std::nullopt))
        return Echec::serveur(statut);
    h.reset();
    fichier.reset();

    struct stat st;
    if (::stat(chemin.c_str(), &st) != 0) return Echec::reseau(g_strerror(errno));
    if (st.st_size < 1 || st.st_size > tailleMax) return Echec::contenu();
    return chemin;
}

Telechargement telechargerDans(UrlCurl url, const std::atomic<bool>* abandon) {
    // Held from its making until the caller removes it: a clean-up (this
    // run's own, which starts with it, or another window's) leaves it alone,
    // and finds it once this process is gone. A clean-up may take it in the
    // moment between its making and its lock: it is then gone, and another
    // name is tried, as for the replacement folder.
    std::string dossier;
    for (int essai = 0;; ++essai) {
        dossier = nouveauDossier();
        if (::mkdir(dossier.c_str(), dossierPrive) != 0) return Echec::reseau(g_strerror(errno));
        if (posseder(dossier)) break;
        const int erreur = errno;
        supprimerArbre(dossier);
        if (erreur != ENOENT || essai + 1 >= essaisDossier) return Echec::reseau(g_strerror(erreur));
    }
    Telechargement r = transferer(std::move(url), dossier, abandon);
    if (std::holds_alternative<Echec>(r)) supprimerPossede(dossier);
    return r;
}

}  // namespace

std::thread lancerTelechargement(const std::string& adresse, std::function<void(Telechargement)> fin,
                                 const std::atomic<bool>* abandon, std::function<void()> avant) {
    UrlCurl url = urlAutorisee(adresse);
    if (!url) {
        fin(Echec::reseau(adresse));
        return {};
    }
    initialiserCurl();
    // The thread owns the checked address; fin is copied, so it is still
    // here to report a thread that could not start.
    auto travail = [url = std::move(url), fin, abandon, avant = std::move(avant)]() mutable {
        Telechargement r = Echec::reseau(g_strerror(ENOMEM));
        try {
            if (avant) avant();
            r = telechargerDans(std::move(url), abandon);
        } catch (...) {
        }
        // The TLS library keeps state per thread (random generators, error
        // queue). It goes now, before the outcome is told, rather than while
        // the thread exits, perhaps under the process's own exit.
        OPENSSL_thread_stop();
        // Nothing may escape the top of a thread.
        try {
            fin(std::move(r));
        } catch (...) {
        }
    };
    try {
        return std::thread(std::move(travail));
    } catch (const std::system_error& e) {
        fin(Echec::reseau(g_strerror(e.code().value())));
    }
    return {};
}

void telecharger(const std::string& adresse, std::function<void(Telechargement)> fin) {
    std::thread fil = lancerTelechargement(adresse, std::move(fin), nullptr);
    if (fil.joinable()) fil.detach();
}

}  // namespace MiseAJour
