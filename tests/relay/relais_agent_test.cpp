// The relay against a scripted agent: what passes the filter, how frames are
// cut out of the byte stream, the order of answers, and what gets logged.

#include "relay/relais_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/banc_relais.h"

namespace {

using namespace banc;

// The failure frame as plain bytes, so it can be compared with what the client receives whenever
// the relay refuses a request in place of the agent.
const Octets echec(RelaisAgent::echec.begin(), RelaisAgent::echec.end());

// One row of the filter table: a label for the trace, the whole frame with its 4-byte length
// header, and the verdict `permise` must give.
struct CasFiltre {
    const char* nom;
    Octets trame;
    bool permise;
};

// Copies the characters as bytes, with no terminating zero, so `chaine` and `extension` see
// exactly the visible name.
Octets texte(std::string_view s) { return Octets(s.begin(), s.end()); }

// Frames of exactly n bytes (n >= 5) of type 27, with whatever body bytes fit.
Octets extensionCourte(std::size_t n) {
    // Five bytes go to the length and type, so n = 5 gives an empty body and n = 8 gives 3 body
    // bytes. That is still one short of the 4-byte name length the other extension cases put
    // first. n below 5 would wrap the unsigned size.
    Octets corps(n - 5, 0);
    return trame(Message::extension, corps);
}

// Both filter tests share this table, so the static check and the running relay are held to the
// same verdicts. Allowed: the identities list and signatures with any body, and extensions whose
// name matches exactly. Every near miss (case, one byte more or less, a trailing zero, a changed
// byte, a name length past the frame) is refused. So are frames too short to hold a name length,
// every key-changing or locking request, and odd types such as 0, 1, 12 and 255.
std::vector<CasFiltre> casFiltre() {
    // One encoded key string, reused as the body of the signature, add and remove frames so they
    // differ only by type.
    const Octets cle = chaine(texte("ssh-ed25519-cle-fictive"));
    return {
        {"liste des cles", trame(Message::demandeIdentites), true},
        {"liste avec un corps quelconque", trame(Message::demandeIdentites, {0xff, 0, 1}), true},
        {"signature", trame(Message::demandeSignature, concat({cle, chaine(texte("donnees")), grandBoutiste32(0)})),
         true},
        {"signature au corps illisible", trame(Message::demandeSignature, {0xde, 0xad}), true},
        {"extension query", extension("query"), true},
        {"extension query avec contenu", extension("query", {1, 2, 3, 4, 5}), true},
        {"extension user@example.com", extension("user@example.com"), true},
        {"extension de liaison de session", extension("session-bind@openssh.com", chaine(texte("hote"))), true},
        {"nom en majuscules", extension("Query"), false},
        {"nom plus court", extension("quer"), false},
        {"nom plus long", extension("queryx"), false},
        {"nom suivi d'un zero", trame(Message::extension, chaine(Octets{'q', 'u', 'e', 'r', 'y', 0})), false},
        {"un octet change", extension("qudry"), false},
        {"nom de liaison tronque", extension("session-bind@openssh.co"), false},
        {"autre extension", extension("restrict-destination-v00@openssh.com"), false},
        {"extension de 5 octets", extensionCourte(5), false},
        {"extension de 6 octets", extensionCourte(6), false},
        {"extension de 7 octets", extensionCourte(7), false},
        {"extension de 8 octets", extensionCourte(8), false},
        {"longueur du nom au-dela de la trame",
         trame(Message::extension, concat({grandBoutiste32(6), texte("query")})), false},
        {"longueur du nom maximale",
         trame(Message::extension, concat({grandBoutiste32(0xffffffff), texte("query")})), false},
        {"nom vide", extension(""), false},
        {"ajout d'identite", trame(Message::ajoutIdentite, cle), false},
        {"retrait d'identite", trame(Message::retraitIdentite, cle), false},
        {"retrait de tout", trame(Message::retraitTout), false},
        {"verrouillage", trame(Message::verrouiller, chaine(texte("secret"))), false},
        {"deverrouillage", trame(Message::deverrouiller, chaine(texte("secret"))), false},
        {"ajout contraint", trame(Message::ajoutContraint, cle), false},
        {"ajout de carte contraint", trame(Message::ajoutCarteContraint, cle), false},
        {"type 0", trame(0), false},
        {"type 1 (ancien protocole)", trame(1), false},
        {"type 12, une reponse", trame(Message::reponseIdentites), false},
        {"type 255", trame(255), false},
    };
}

// Calls the filter directly with no sockets, so a failing row points at the decision itself rather
// than at framing or forwarding.
TEST(RelaisAgentFiltre, TableDesCas) {
    for (const auto& c : casFiltre()) {
        SCOPED_TRACE(c.nom);
        // EXPECT rather than ASSERT so every wrong row is reported in one run.
        EXPECT_EQ(RelaisAgent::permise(c.trame), c.permise);
    }
}

// The same table through a running relay: allowed frames reach the agent
// byte for byte and in order, refused ones never do and are answered by the
// failure frame.
TEST(RelaisAgentFiltre, SeulesLesDemandesPermisesAtteignentLAgent) {
    Banc banc;
    // Each allowed row gets an answer with its own body byte (1, 2, 3, ...), so an answer
    // delivered to the wrong request or out of order would not match. The table has far fewer than
    // 256 rows, so the byte does not wrap.
    std::uint8_t numero = 0;
    for (const auto& c : casFiltre()) {
        SCOPED_TRACE(c.nom);
        // Rows go one at a time and each waits for its answer, so a refused frame cannot be
        // confused with a later allowed one.
        envoyer(banc.client(), c.trame);
        if (c.permise) {
            ASSERT_EQ(recevoirTrame(banc.agent()), c.trame);
            Octets reponse = trame(Message::succes, {++numero});
            envoyer(banc.agent(), reponse);
            ASSERT_EQ(recevoirTrame(banc.client()), reponse);
        } else {
            // A refused frame is answered by the relay itself with the failure frame, with nothing
            // sent to the agent.
            ASSERT_EQ(recevoirTrame(banc.client()), echec);
        }
    }
    // Checked after the whole table, so a refused frame forwarded late would still be caught.
    EXPECT_TRUE(silencieux(banc.agent()));
}

// ---- extraction ------------------------------------------------------------

struct CasExtraction {
    const char* nom;
    Octets octets;
    // Expected outcome of one call to `extraire` on a fresh buffer holding exactly `octets`.
    RelaisAgent::Extraction::Etat etat;
    // Counts the 4 length bytes too: the minimal frame {0,0,0,1,11} has length 1 and takes 5
    // bytes.
    std::size_t taille;  // of the frame taken, when there is one
};

TEST(RelaisAgentExtraction, TableDesCas) {
    using E = RelaisAgent::Extraction::Etat;
    // A header announcing the largest allowed length, followed only by the type byte, so the body
    // is still to come.
    const Octets debutMax = concat({grandBoutiste32(RelaisAgent::tailleMax), {Message::demandeSignature}});
    Octets entiereMax = debutMax;
    // The length field counts type and body but not itself, so a whole frame of maximal length is
    // 4 + tailleMax bytes.
    entiereMax.resize(4 + RelaisAgent::tailleMax, 0xab);
    // Lengths of 0 or above tailleMax are errors decided from the 4 header bytes alone. That
    // covers values with the high bit set, such as 0x80000000, which would be negative if read as
    // signed. A short header or short body only waits.
    const std::vector<CasExtraction> cas = {
        {"vide", {}, E::incomplete, 0},
        {"trois octets de longueur", {0, 0, 0}, E::incomplete, 0},
        {"longueur seule", {0, 0, 0, 1}, E::incomplete, 0},
        {"corps incomplet", {0, 0, 0, 3, 13, 0}, E::incomplete, 0},
        {"trame minimale", {0, 0, 0, 1, 11}, E::trame, 5},
        {"trame suivie d'une autre", {0, 0, 0, 1, 11, 0, 0, 0, 1}, E::trame, 5},
        {"longueur maximale, corps a venir", debutMax, E::incomplete, 0},
        {"longueur maximale entiere", entiereMax, E::trame, 4 + RelaisAgent::tailleMax},
        {"longueur nulle", {0, 0, 0, 0}, E::erreurTrame, 0},
        {"longueur maximale plus un", grandBoutiste32(RelaisAgent::tailleMax + 1), E::erreurTrame, 0},
        {"longueur 0xFFFFFFFF", {0xff, 0xff, 0xff, 0xff}, E::erreurTrame, 0},
        {"longueur 0x80000000", {0x80, 0, 0, 0}, E::erreurTrame, 0},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // A fresh buffer per case, so no bytes from a previous case are left over.
        RelaisAgent::Tampon tampon;
        tampon.ajouter(c.octets);
        auto e = RelaisAgent::extraire(tampon);
        EXPECT_EQ(e.etat, c.etat);
        if (c.etat == E::trame) {
            // The frame taken is the leading bytes of the input, header included; in the "followed
            // by another" case 5 of the 9 bytes are taken and 4 stay.
            EXPECT_EQ(Octets(e.trame.begin(), e.trame.end()), Octets(c.octets.begin(), c.octets.begin() + c.taille));
            EXPECT_EQ(tampon.restant().size(), c.octets.size() - c.taille);
        } else {
            // Nothing taken: the bytes wait for the rest or the relay ends.
            EXPECT_EQ(tampon.restant().size(), c.octets.size());
        }
    }
}

// Frames come out whole and in order whatever the read boundaries, and the
// bytes taken are really dropped when the next read is appended.
TEST(RelaisAgentExtraction, CoupuresQuelconques) {
    // Includes a refused type on purpose: extraction cuts frames out without filtering them.
    std::vector<Octets> attendues = {trame(Message::demandeIdentites), trame(Message::demandeSignature, Octets(300, 7)), extension("query", {9}),
                                     trame(Message::retraitTout)};
    // More in all than the largest frame, so that bytes kept after being
    // taken would show.
    for (std::uint8_t i = 0; i < 5; ++i) attendues.push_back(trame(Message::demandeSignature, Octets(70000, i)));
    Octets flux;
    for (const auto& t : attendues) flux.insert(flux.end(), t.begin(), t.end());
    // Step 1 splits every header byte by byte, 2, 3 and 7 cut headers and bodies at odd places,
    // 4096 is a typical read, and the full size delivers everything at once.
    for (std::size_t pas : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(4096),
                            flux.size()}) {
        SCOPED_TRACE(pas);
        RelaisAgent::Tampon tampon;
        std::vector<Octets> sorties;
        for (std::size_t i = 0; i < flux.size(); i += pas) {
            // The last chunk is shorter when the stream size is not a multiple of the step.
            tampon.ajouter(std::span(flux).subspan(i, std::min(pas, flux.size() - i)));
            // Drains every complete frame after each append, stopping at the first incomplete one,
            // as a relay must before reading again.
            for (;;) {
                auto e = RelaisAgent::extraire(tampon);
                ASSERT_NE(e.etat, RelaisAgent::Extraction::Etat::erreurTrame);
                if (e.etat == RelaisAgent::Extraction::Etat::incomplete) break;
                sorties.emplace_back(e.trame.begin(), e.trame.end());
            }
            // Never more than one incomplete frame waits, and taken frames
            // do not pile up behind it.
            EXPECT_LT(tampon.restant().size(), RelaisAgent::tailleEnTete + RelaisAgent::tailleMax);
            // The step is added because one appended chunk can sit on top of an almost complete
            // frame. Bytes already taken but kept in the buffer would push past this bound once
            // the stream outgrows the largest frame.
            EXPECT_LT(tampon.retenus(), RelaisAgent::tailleEnTete + RelaisAgent::tailleMax + pas);
        }
        EXPECT_EQ(sorties, attendues);
        // Every byte of the stream belonged to a frame, so nothing is left once all are taken.
        EXPECT_TRUE(tampon.restant().empty());
    }
}

// ---- frames over the relay -------------------------------------------------

TEST(RelaisAgentTrames, TrameCoupeeDansSaLongueurPasseEntiereUneFois) {
    Banc banc;
    const Octets t = trame(Message::demandeSignature, Octets(40, 0x5a));
    // Two bytes stop inside the length field, and the next seven finish the header and start the
    // body. The agent must see nothing until the last part arrives.
    envoyer(banc.client(), Octets(t.begin(), t.begin() + 2));
    EXPECT_TRUE(silencieux(banc.agent()));
    envoyer(banc.client(), Octets(t.begin() + 2, t.begin() + 9));
    EXPECT_TRUE(silencieux(banc.agent()));
    envoyer(banc.client(), Octets(t.begin() + 9, t.end()));
    EXPECT_EQ(recevoirTrame(banc.agent()), t);
    // Silence after the frame shows it was forwarded once, not once per partial read.
    EXPECT_TRUE(silencieux(banc.agent()));
}

// Several frames in one write, both ways, with a refusal between them.
TEST(RelaisAgentTrames, PlusieursTramesDUneLecture) {
    Banc banc;
    const Octets a = trame(Message::demandeIdentites), b = trame(Message::demandeSignature, Octets(20, 1)), c = extension("query");
    // The refused frame sits between `a` and `b` in a single write, so filtering must happen frame
    // by frame inside one read.
    envoyer(banc.client(), concat({a, trame(Message::retraitTout), b, c}));
    EXPECT_EQ(recevoir(banc.agent(), a.size() + b.size() + c.size()), concat({a, b, c}));
    const Octets ra = trame(Message::reponseIdentites, grandBoutiste32(0)), rb = trame(Message::reponseSignature, chaine(texte("sig"))),
                 rc = trame(Message::succes);
    envoyer(banc.agent(), concat({ra, rb, rc}));
    // The failure frame takes the place the refused request's answer would have had, between the
    // answers to `a` and `b`.
    const Octets attendu = concat({ra, echec, rb, rc});
    EXPECT_EQ(recevoir(banc.client(), attendu.size()), attendu);
    EXPECT_TRUE(silencieux(banc.agent()));
}

TEST(RelaisAgentTrames, LongueurMaximaleAccepteeDansLesDeuxSens) {
    Banc banc;
    // A body of tailleMax - 1 bytes plus the type byte gives a length field of exactly tailleMax.
    Octets grande = trame(Message::demandeSignature, Octets(RelaisAgent::tailleMax - 1, 0x33));
    grande[100] = 0x44;  // not uniform, so a shifted copy shows
    ASSERT_EQ(grande.size(), 4 + RelaisAgent::tailleMax);
    // Written from another thread because a frame this large may not fit in the socket buffers, so
    // the write would not finish until the agent side reads.
    std::thread ecrivain([&] { envoyer(banc.client(), grande); });
    EXPECT_EQ(recevoir(banc.agent(), grande.size()), grande);
    ecrivain.join();
    Octets reponse = trame(Message::reponseSignature, Octets(RelaisAgent::tailleMax - 1, 0x21));
    std::thread agent([&] { envoyer(banc.agent(), reponse); });
    EXPECT_EQ(recevoir(banc.client(), reponse.size()), reponse);
    agent.join();
    // Zero wait: the relay is still running after forwarding maximal frames both ways.
    EXPECT_FALSE(banc.attendreFin(0ms));
}

struct CasLongueur {
    const char* nom;
    std::uint32_t longueur;
    bool depuisAgent;
};

// Decided from the 4 length bytes alone: the relay ends without waiting for
// (or making room for) a body.
TEST(RelaisAgentTrames, LongueurRefuseeFermeLeRelais) {
    const std::vector<CasLongueur> cas = {
        {"client, longueur nulle", 0, false},
        {"client, maximale plus un", RelaisAgent::tailleMax + 1, false},
        {"client, 0xFFFFFFFF", 0xffffffff, false},
        {"agent, longueur nulle", 0, true},
        {"agent, maximale plus un", RelaisAgent::tailleMax + 1, true},
        {"agent, 0xFFFFFFFF", 0xffffffff, true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Banc banc;
        if (c.depuisAgent) {
            // A request first, so the valid frame the agent sends before the bad length answers a
            // pending request.
            envoyer(banc.client(), trame(Message::demandeIdentites));
            ASSERT_EQ(recevoirTrame(banc.agent()), trame(Message::demandeIdentites));
        }
        // A whole valid frame before the bad length still goes through.
        envoyer(c.depuisAgent ? banc.agent() : banc.client(),
                concat({c.depuisAgent ? trame(Message::reponseIdentites, grandBoutiste32(0)) : trame(Message::demandeIdentites),
                        grandBoutiste32(c.longueur)}));
        ASSERT_TRUE(banc.attendreFin());
        // Zero wait is enough because the valid frame was forwarded before the relay ended.
        EXPECT_EQ(recevoirTrame(c.depuisAgent ? banc.client() : banc.agent(), 0ms),
                  c.depuisAgent ? trame(Message::reponseIdentites, grandBoutiste32(0)) : trame(Message::demandeIdentites));
        EXPECT_TRUE(silencieux(banc.client(), 0ms));
        EXPECT_TRUE(silencieux(banc.agent(), 0ms));
        // Exactly one log line, the same whichever side sent the bad length.
        EXPECT_EQ(banc.journal(), std::vector<std::string>{"trame trop longue, relais ferme, " + descriptionEssai()});
    }
}

struct CasFermeture {
    const char* nom;
    bool agentFerme;
    Octets avant;  // what the closing side sends first
};

TEST(RelaisAgentTrames, FinDeFluxFermeLeRelaisSansRien) {
    const std::vector<CasFermeture> cas = {
        {"client ferme", false, {}},
        {"client ferme sur une trame tronquee", false, {0, 0, 0, 9, 13, 1}},
        {"client ferme dans la longueur", false, {0, 0}},
        {"agent ferme", true, {}},
        {"agent ferme sur une trame tronquee", true, {0, 0, 0, 9, 12}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Banc banc;
        int fermant = c.agentFerme ? banc.agent() : banc.client();
        if (!c.avant.empty()) envoyer(fermant, c.avant);
        ::shutdown(fermant, SHUT_WR);
        ASSERT_TRUE(banc.attendreFin());
        // Bytes of an unfinished frame are dropped rather than forwarded, and no failure frame is
        // sent.
        EXPECT_TRUE(silencieux(c.agentFerme ? banc.client() : banc.agent(), 0ms));
        // A plain end of stream logs nothing, unlike a refused length.
        EXPECT_TRUE(banc.journal().empty());
    }
}

// Bad input ends its own relay only.
TEST(RelaisAgentTrames, UnRelaisFermeNeTouchePasLesAutres) {
    Banc sain, fautif;
    // A length of 0xFFFFFFFF ends only the faulty relay; the healthy one is then used normally.
    envoyer(fautif.client(), {0xff, 0xff, 0xff, 0xff});
    ASSERT_TRUE(fautif.attendreFin());
    envoyer(sain.client(), trame(Message::demandeIdentites));
    EXPECT_EQ(recevoirTrame(sain.agent()), trame(Message::demandeIdentites));
    envoyer(sain.agent(), trame(Message::reponseIdentites, grandBoutiste32(0)));
    EXPECT_EQ(recevoirTrame(sain.client()), trame(Message::reponseIdentites, grandBoutiste32(0)));
    EXPECT_FALSE(sain.attendreFin(0ms));
}

// ---- bounds ------------------------------------------------------------------

// An agent that takes every request and never answers: the relay stops
// reading the client once its queue of requests awaiting answers is full,
// and a client that then hangs up still ends its relay.
TEST(RelaisAgentBornes, AgentMuetArreteLaLectureDuClient) {
    Banc banc;
    // Requests go out in batches of 10000 identical frames. demandesMax sets how far the client
    // would get if the relay never stopped reading it.
    constexpr std::size_t parLot = 10000, demandesMax = 400000;
    const Octets demande = trame(Message::demandeIdentites);
    Octets lot;
    for (std::size_t i = 0; i < parLot; ++i) lot.insert(lot.end(), demande.begin(), demande.end());

    std::size_t recuParLAgent = 0;
    // Set by the main thread once sending stalls. The agent thread then stops at the next 500 ms
    // of silence and never answers anything.
    std::atomic<bool> clientBloque = false;
    std::thread agent([&] {
        std::uint8_t bloc[65536];
        for (;;) {
            if (silencieux(banc.agent(), 500ms)) {
                if (clientBloque) return;
                continue;
            }
            ssize_t n = ::recv(banc.agent(), bloc, sizeof bloc, 0);
            if (n <= 0) return;
            // Written only by the agent thread and read after join, which orders the two accesses.
            recuParLAgent += std::size_t(n);
        }
    });
    ::fcntl(banc.client(), F_SETFL, ::fcntl(banc.client(), F_GETFL) | O_NONBLOCK);
    std::size_t envoye = 0;
    while (envoye < demandesMax * demande.size()) {
        // Offset inside the batch, so a send that wrote only part of a batch resumes at the very
        // next byte.
        const std::size_t dans = envoye % lot.size();
        // MSG_NOSIGNAL turns a closed relay socket into an error return instead of SIGPIPE ending
        // the test.
        ssize_t n = ::send(banc.client(), lot.data() + dans, lot.size() - dans, MSG_NOSIGNAL);
        if (n > 0) {
            envoye += std::size_t(n);
            continue;
        }
        pollfd p{banc.client(), POLLOUT, 0};
        // EAGAIN means the buffers are full. The client waits up to 500 ms for room, and if none
        // comes it counts as blocked and sending stops.
        if (n < 0 && errno == EAGAIN && ::poll(&p, 1, 500) == 1) continue;
        break;
    }
    clientBloque = true;
    agent.join();

    // The agent never answers, so every frame it received is still awaiting an answer.
    const std::size_t enAttente = recuParLAgent / demande.size();
    EXPECT_EQ(recuParLAgent % demande.size(), 0u) << "whole frames only";
    // The relay keeps reading until the queue reaches attentesMax, so at least that many requests
    // must have arrived.
    EXPECT_GE(enAttente, RelaisAgent::attentesMax);
    // At most one read's frames past the bound.
    EXPECT_LE(enAttente, RelaisAgent::attentesMax + RelaisAgent::tailleLecture / demande.size());
    // Stopping short of the full amount shows the relay stopped reading the client.
    EXPECT_LT(envoye, demandesMax * demande.size()) << "the client was read without end";
    EXPECT_FALSE(banc.attendreFin(0ms));

    ::shutdown(banc.client(), SHUT_RDWR);
    // The client's hang-up is noticed even though the relay no longer reads that client's data.
    EXPECT_TRUE(banc.attendreFin());
}

// ---- order of answers --------------------------------------------------------

// A, R1, B, R2 sent at once; the agent answers A only after the relay has
// read everything, so R1's failure must wait behind A's answer.
TEST(RelaisAgentOrdre, EchecsALaPlaceDesReponses) {
    Banc banc;
    const Octets a = trame(Message::demandeIdentites), r1 = trame(Message::retraitTout), b = trame(Message::demandeSignature, Octets(8, 2)),
                 r2 = trame(Message::verrouiller, chaine(texte("x")));
    envoyer(banc.client(), concat({a, r1, b, r2}));
    // B reaching the agent proves R1 was read before A is answered.
    EXPECT_EQ(recevoir(banc.agent(), a.size() + b.size()), concat({a, b}));
    // R1's failure is held back while A's answer is pending, so the client has received nothing
    // yet.
    EXPECT_TRUE(silencieux(banc.client()));
    const Octets ra = trame(Message::reponseIdentites, grandBoutiste32(0)), rb = trame(Message::reponseSignature, chaine(texte("s")));
    envoyer(banc.agent(), ra);
    // A's answer is followed at once by R1's failure, because nothing earlier is still pending.
    EXPECT_EQ(recevoir(banc.client(), ra.size() + echec.size()), concat({ra, echec}));
    // R2's failure still waits behind B's answer.
    EXPECT_TRUE(silencieux(banc.client()));
    envoyer(banc.agent(), rb);
    EXPECT_EQ(recevoir(banc.client(), rb.size() + echec.size()), concat({rb, echec}));
    EXPECT_TRUE(silencieux(banc.client()));
    EXPECT_TRUE(silencieux(banc.agent()));
}

TEST(RelaisAgentOrdre, RefusSansAttenteReponduAussitot) {
    Banc banc;
    envoyer(banc.client(), trame(Message::ajoutIdentite, chaine(texte("cle"))));
    // With no request awaiting an answer, a refusal is answered at once, without the agent.
    EXPECT_EQ(recevoirTrame(banc.client()), echec);
    EXPECT_TRUE(silencieux(banc.agent()));
}

// An unsolicited agent frame is passed on and answers no request: the
// request after it still gets its own answer, and a refusal behind that
// request still waits for it.
TEST(RelaisAgentOrdre, TrameDeLAgentSansDemande) {
    Banc banc;
    const Octets spontanee = trame(Message::succes);
    envoyer(banc.agent(), spontanee);
    // The unsolicited frame is passed to the client without being matched to any request.
    EXPECT_EQ(recevoirTrame(banc.client()), spontanee);
    envoyer(banc.client(), concat({trame(Message::demandeIdentites), trame(Message::retraitTout)}));
    EXPECT_EQ(recevoirTrame(banc.agent()), trame(Message::demandeIdentites));
    // The refusal queued behind the identities request waits for that request's answer, so the
    // unsolicited frame was not counted as it.
    EXPECT_TRUE(silencieux(banc.client()));
    const Octets ra = trame(Message::reponseIdentites, grandBoutiste32(0));
    envoyer(banc.agent(), ra);
    EXPECT_EQ(recevoir(banc.client(), ra.size() + echec.size()), concat({ra, echec}));
}

// ---- log lines ---------------------------------------------------------------

struct CasJournal {
    // Number of refused requests to send, from the `types` table.
    int refus;
    // Whether a closing summary line is expected once the relay ends.
    bool resume;
};

TEST(RelaisAgentJournal, QuatreLignesPuisLeCompte) {
    // Seven refused types, including raw 1 and 255, so the log line is checked with numbers the
    // named messages do not cover.
    const std::uint8_t types[] = {Message::retraitTout, Message::ajoutIdentite, Message::verrouiller, 1, 255, Message::deverrouiller, Message::retraitIdentite};
    // The summary is expected for 5 and 7 refusals and not for 1 or 4, straddling the count of
    // refusals logged one by one.
    for (CasJournal c : {CasJournal{1, false}, CasJournal{4, false}, CasJournal{5, true}, CasJournal{7, true}}) {
        SCOPED_TRACE(c.refus);
        Banc banc;
        std::vector<std::string> attendu;
        for (int i = 0; i < c.refus; ++i) {
            envoyer(banc.client(), trame(types[i]));
            ASSERT_EQ(recevoirTrame(banc.client()), echec);
            // Only the first refusJournalises refusals get a line of their own; later ones only
            // add to the count.
            if (i < RelaisAgent::refusJournalises)
                attendu.push_back("demande de type " + std::to_string(types[i]) + " refusee, " + descriptionEssai());
        }
        // Allowed requests are not counted.
        envoyer(banc.client(), trame(Message::demandeIdentites));
        // The allowed request reaching the agent shows every earlier refusal was handled, so the
        // log can be read without racing the relay.
        ASSERT_EQ(recevoirTrame(banc.agent()), trame(Message::demandeIdentites));
        // No summary is written while the relay runs.
        EXPECT_EQ(banc.journal(), attendu);
        ::shutdown(banc.client(), SHUT_WR);
        ASSERT_TRUE(banc.attendreFin());
        // The summary counts every refusal, logged or not, and appears only after the relay ends.
        if (c.resume)
            attendu.push_back("relais ferme, " + descriptionEssai() + " : " + std::to_string(c.refus) +
                              " demandes refusees en tout");
        EXPECT_EQ(banc.journal(), attendu);
    }
}

}  // namespace
