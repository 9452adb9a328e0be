// The relay in front of a real ssh-agent: what only a real agent can show is
// that the bytes passed through make sense to it (a signature that verifies,
// a session binding it accepts) and that refused requests leave it untouched.

#include "relay/relais_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include "app/socket.h"
#include "platform/fd.h"
#include "tests/relay/banc_relais.h"
#include "tests/support/bac.h"

#ifndef ORVANE_SSH_AGENT
#error "the build names the OpenSSH tools"
#endif

namespace {

using namespace banc;

Octets texte(std::string_view s) { return Octets(s.begin(), s.end()); }

// Reads SSH wire values off the front of a frame body.
class Lecteur {
public:
    explicit Lecteur(const Octets& o, std::size_t debut = 0) : o_(o), pos_(debut) {}
    std::optional<std::uint32_t> u32() {
        if (o_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t v = std::uint32_t(o_[pos_]) << 24 | std::uint32_t(o_[pos_ + 1]) << 16 |
                          std::uint32_t(o_[pos_ + 2]) << 8 | o_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    std::optional<Octets> chaine() {
        auto n = u32();
        if (!n || o_.size() - pos_ < *n) return std::nullopt;
        Octets r(o_.begin() + std::ptrdiff_t(pos_), o_.begin() + std::ptrdiff_t(pos_ + *n));
        pos_ += *n;
        return r;
    }

private:
    const Octets& o_;
    std::size_t pos_;
};

// ---- child processes -------------------------------------------------------

Fd connecter(const std::string& chemin) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || connecterUnix(fd.get(), chemin) != 0) return Fd();
    return fd;
}

// ---- ed25519 with OpenSSL ------------------------------------------------------

using Cle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Contexte = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The wire form of an ed25519 public key.
Octets blobEd25519(const Octets& publique) { return concat({chaine("ssh-ed25519"), chaine(publique)}); }

bool verifierEd25519(const Octets& publique, const Octets& donnees, const Octets& sig) {
    Cle cle(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publique.data(), publique.size()), EVP_PKEY_free);
    Contexte ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!cle || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, cle.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), donnees.data(), donnees.size()) == 1;
}

// ---- the agent -------------------------------------------------------------------

class AvecAgentOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = dossier_.chemin() + "/agent.sock";
        const std::string cle = dossier_.chemin() + "/cle";
        const std::vector<std::string> env = {"HOME=" + dossier_.chemin(), "PATH=/usr/bin:/bin",
                                              "SSH_AUTH_SOCK=" + socket_};
        ASSERT_EQ(essai::lancer({ORVANE_SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "essai", "-f", cle}, env)
                      .attendre(),
                  0);
        agent_ = essai::lancer({ORVANE_SSH_AGENT, "-D", "-a", socket_}, env);
        ASSERT_GT(agent_.pid(), 0);
        auto echeance = std::chrono::steady_clock::now() + delaiReponse;
        while (!connecter(socket_)) {
            ASSERT_LT(std::chrono::steady_clock::now(), echeance) << "ssh-agent never listened";
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(essai::lancer({ORVANE_SSH_ADD, "-q", cle}, env).attendre(), 0);
        publique_ = clePublique(cle + ".pub");
        ASSERT_EQ(publique_.size(), 32u);
    }

    void TearDown() override {
        if (agent_.signaler(SIGTERM)) agent_.attendre();
    }

    // The 32 raw bytes of the key in an OpenSSH ".pub" file.
    static Octets clePublique(const std::string& fichier) {
        std::ifstream f(fichier);
        std::string type, base64;
        f >> type >> base64;
        Octets blob(base64.size());
        int n = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(base64.data()), int(base64.size()));
        if (n < 0) return {};
        blob.resize(std::size_t(n) - std::size_t(std::count(base64.begin(), base64.end(), '=')));
        Lecteur l(blob);
        auto nom = l.chaine();
        auto cle = l.chaine();
        if (!nom || *nom != texte("ssh-ed25519") || !cle) return {};
        return *cle;
    }

    // A relay whose agent side is connected to the real agent.
    std::unique_ptr<Banc> relais() {
        Fd fd = connecter(socket_);
        EXPECT_TRUE(fd);
        return std::make_unique<Banc>(std::move(fd));
    }

    // The key blobs the agent lists on a connection of its own, not relayed.
    std::vector<Octets> clesListeesDirectement() {
        Fd fd = connecter(socket_);
        envoyer(fd.get(), trame(Message::demandeIdentites));
        Octets r = recevoirTrame(fd.get());
        EXPECT_GE(r.size(), 9u);
        if (r.size() < 9 || r[4] != Message::reponseIdentites) return {};
        Lecteur l(r, 5);
        std::vector<Octets> cles;
        for (auto n = l.u32().value_or(0); n > 0; --n) {
            auto blob = l.chaine();
            auto commentaire = l.chaine();
            if (!blob || !commentaire) break;
            cles.push_back(*blob);
        }
        return cles;
    }

    std::uint8_t directement(const Octets& demande) {
        Fd fd = connecter(socket_);
        envoyer(fd.get(), demande);
        Octets r = recevoirTrame(fd.get());
        return r.size() >= 5 ? r[4] : 0;
    }

    essai::DossierTemporaire dossier_{"orvane-relais-"};
    std::string socket_;
    essai::Processus agent_;
    Octets publique_;
};

TEST_F(AvecAgentOpenSsh, ListeEtSignatureEd25519AuTraversDuRelais) {
    auto banc = relais();
    envoyer(banc->client(), trame(Message::demandeIdentites));
    Octets liste = recevoirTrame(banc->client());
    ASSERT_GE(liste.size(), 5u);
    ASSERT_EQ(liste[4], Message::reponseIdentites);
    Lecteur l(liste, 5);
    EXPECT_EQ(l.u32(), 1u);
    EXPECT_EQ(l.chaine(), blobEd25519(publique_));
    EXPECT_EQ(l.chaine(), texte("essai"));

    const Octets donnees = texte("donnees a signer au travers du relais");
    envoyer(banc->client(), trame(Message::demandeSignature,
                                  concat({chaine(blobEd25519(publique_)), chaine(donnees), grandBoutiste32(0)})));
    Octets reponse = recevoirTrame(banc->client());
    ASSERT_GE(reponse.size(), 5u);
    ASSERT_EQ(reponse[4], Message::reponseSignature);
    Lecteur r(reponse, 5);
    auto blobSig = r.chaine();
    ASSERT_TRUE(blobSig);
    Lecteur s(*blobSig);
    EXPECT_EQ(s.chaine(), texte("ssh-ed25519"));
    auto sig = s.chaine();
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verifierEd25519(publique_, donnees, *sig));
    EXPECT_FALSE(verifierEd25519(publique_, texte("autres donnees"), *sig));
}

// Each of these requests does take effect when sent to the agent directly,
// so an echec through the relay means the agent never saw it.
TEST_F(AvecAgentOpenSsh, DemandesRefuseesLaissentLesCles) {
    const std::vector<Octets> demandes = {
        trame(Message::retraitIdentite, chaine(blobEd25519(publique_))),
        trame(Message::retraitTout),
        trame(Message::verrouiller, chaine("mot de passe")),
    };
    {
        auto banc = relais();
        for (const auto& d : demandes) {
            envoyer(banc->client(), d);
            EXPECT_EQ(recevoirTrame(banc->client()), trame(Message::echec));
        }
        envoyer(banc->client(), trame(Message::demandeIdentites));
        // Empty when the relay closed or stayed silent: say so, do not read past it.
        const Octets liste = recevoirTrame(banc->client());
        ASSERT_GE(liste.size(), 5u) << "no answer to the key list after the refusals";
        EXPECT_EQ(liste[4], Message::reponseIdentites);
    }
    EXPECT_EQ(clesListeesDirectement(), std::vector<Octets>{blobEd25519(publique_)});

    for (const auto& d : demandes) EXPECT_EQ(directement(d), Message::succes);
    EXPECT_TRUE(clesListeesDirectement().empty());
}

// The session binding a modern ssh sends first on every agent connection.
TEST_F(AvecAgentOpenSsh, LiaisonDeSessionAccepteeParLAgent) {
    EVP_PKEY* brute = nullptr;
    EVP_PKEY_CTX* genCtx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    ASSERT_TRUE(genCtx && EVP_PKEY_keygen_init(genCtx) == 1 && EVP_PKEY_keygen(genCtx, &brute) == 1);
    EVP_PKEY_CTX_free(genCtx);
    Cle hote(brute, EVP_PKEY_free);
    Octets publiqueHote(32);
    std::size_t n = publiqueHote.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(hote.get(), publiqueHote.data(), &n), 1);

    Octets session(32);
    ASSERT_EQ(RAND_bytes(session.data(), int(session.size())), 1);
    Octets sig(64);
    std::size_t longueurSig = sig.size();
    Contexte ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, hote.get()), 1);
    ASSERT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &longueurSig, session.data(), session.size()), 1);

    auto banc = relais();
    envoyer(banc->client(), extension("session-bind@openssh.com",
                                      concat({chaine(blobEd25519(publiqueHote)), chaine(session),
                                              chaine(concat({chaine("ssh-ed25519"), chaine(sig)})), {0}})));
    // The relay itself only ever answers with a failure.
    EXPECT_EQ(recevoirTrame(banc->client()), trame(Message::succes));
}

// A well-behaved pipelining client: one thread writes every request without
// waiting, another reads the answers as they come. The agent stops reading
// requests while too many of its answers are unread, so a relay that blocks
// in a write to the agent without reading the agent meanwhile never ends.
TEST_F(AvecAgentOpenSsh, PleinDuplexSansInterblocage) {
    constexpr std::size_t demandes = 200000;
    auto banc = relais();
    const Octets demande = trame(Message::demandeIdentites);
    std::thread ecrivain([&] {
        Octets lot;
        for (std::size_t i = 0; i < 10000; ++i) lot.insert(lot.end(), demande.begin(), demande.end());
        for (std::size_t fait = 0; fait < demandes; fait += 10000)
            if (!ecrireTout(banc->client(), std::span<const std::uint8_t>(lot))) return;
    });

    // The answers, read in large blocks and cut into frames here: every one
    // must be the same key list.
    Octets premiere, recu;
    std::size_t reponses = 0, debut = 0;
    bool differente = false;
    while (reponses < demandes) {
        pollfd p{banc->client(), POLLIN, 0};
        if (::poll(&p, 1, int(std::chrono::milliseconds(delaiReponse).count())) != 1) break;
        std::uint8_t bloc[65536];
        ssize_t n = ::recv(banc->client(), bloc, sizeof bloc, 0);
        if (n <= 0) break;
        recu.insert(recu.end(), bloc, bloc + n);
        for (;;) {
            if (recu.size() - debut < 4) break;
            std::size_t l = std::size_t(recu[debut]) << 24 | std::size_t(recu[debut + 1]) << 16 |
                            std::size_t(recu[debut + 2]) << 8 | recu[debut + 3];
            if (recu.size() - debut < 4 + l) break;
            Octets t(recu.begin() + std::ptrdiff_t(debut), recu.begin() + std::ptrdiff_t(debut + 4 + l));
            if (premiere.empty()) premiere = t;
            differente = differente || t != premiere;
            debut += 4 + l;
            ++reponses;
        }
        recu.erase(recu.begin(), recu.begin() + std::ptrdiff_t(debut));
        debut = 0;
    }
    // A relay stuck in a write lets the writer go only once its socket is shut.
    if (reponses < demandes) ::shutdown(banc->client(), SHUT_RDWR);
    ecrivain.join();
    EXPECT_EQ(reponses, demandes) << "the relay stopped passing answers";
    EXPECT_TRUE(recu.empty());
    ASSERT_GE(premiere.size(), 5u);
    EXPECT_EQ(premiere[4], Message::reponseIdentites);
    EXPECT_FALSE(differente);
}

}  // namespace
