// The shared module: socket primitives, error names, log formatting, UTF-8,
// run-mode selection, paths.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commun.h"
#include "app/modes.h"
#include "app/socket.h"
#include "app/utf8.h"
#include "platform/dossier.h"
#include "platform/fd.h"
#include "tests/support/bac.h"

// Each case pairs a path with whether adresseUnix accepts it. The first two place the accepted
// limit between 103 and 104 bytes. The two multibyte cases, 103 and 104 bytes long, show the limit
// counts bytes, not characters. An empty path and one with an embedded NUL are refused as well.
TEST(AdresseUnix, LimitesDuChemin) {
    struct Cas {
        std::string chemin;
        bool accepte;
    } cas[] = {
        {std::string(103, 'a'), true},
        {std::string(104, 'a'), false},
        {"", false},
        {"/a", true},
        {std::string("/a\0b", 4), false},
        // 34 three-byte characters are 102 bytes; one more ASCII byte is 103.
        {[] { std::string s; for (int i = 0; i < 34; ++i) s += "\xE2\x82\xAC"; return s + "x"; }(), true},
        {[] { std::string s; for (int i = 0; i < 34; ++i) s += "\xE2\x82\xAC"; return s + "xy"; }(), false},
    };
    for (const auto& c : cas) {
        auto a = adresseUnix(c.chemin);
        // The length is streamed so a failing case can be told apart, since most paths are long
        // runs of one byte.
        EXPECT_EQ(a.has_value(), c.accepte) << "length " << c.chemin.size();
        if (a) {
            EXPECT_EQ(a->sun_family, AF_UNIX);
            // Reading sun_path as a C string stops at the first zero, so this equality also shows
            // the copy ends right after the path.
            EXPECT_EQ(std::string(a->sun_path), c.chemin);
            // The rest of the path field stays zero.
            for (size_t i = c.chemin.size(); i < sizeof a->sun_path; ++i) ASSERT_EQ(a->sun_path[i], 0);
        }
    }
}

TEST(ConnecterUnix, CheminInutilisableSansAppelSysteme) {
    // A closed descriptor would give EBADF if connect() were called at all.
    EXPECT_EQ(connecterUnix(-1, std::string("/a\0b", 4)), ENAMETOOLONG);
    // Empty and 104-byte paths give ENAMETOOLONG just as the one with a NUL does, so every path
    // adresseUnix refuses maps to one error before the descriptor is used.
    EXPECT_EQ(connecterUnix(-1, ""), ENAMETOOLONG);
    EXPECT_EQ(connecterUnix(-1, std::string(104, 'a')), ENAMETOOLONG);
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A usable path that names nothing does reach connect(), and that call's errno comes back as
    // the result.
    EXPECT_EQ(connecterUnix(s.get(), "/nonexistent/orvane/socket"), ENOENT);
    EXPECT_TRUE(s.valide()) << "the descriptor stays open";
}

TEST(EcrireTout, VideEtLigne) {
    EXPECT_TRUE(ecrireTout(-1, std::string_view())) << "an empty write needs no call";
    int p[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    Fd a(p[0]), b(p[1]);
    // ecrireLigne adds the line feed, so the 8 bytes of text arrive as 9 at the other end, read
    // back in one call.
    ASSERT_TRUE(ecrireLigne(a.get(), "ERR BUSY"));
    char tampon[32];
    ASSERT_EQ(::read(b.get(), tampon, sizeof tampon), 9);
    EXPECT_EQ(std::string(tampon, 9), "ERR BUSY\n");
    // A departed peer gives a failure, not a signal (the suite would die).
    b.reset();
    // Once b is closed, a has no reader, and ecrireTout must report false rather than end the
    // process.
    EXPECT_FALSE(ecrireTout(a.get(), std::string_view("x")));
    // Plain files are written too.
    char modele[] = "/tmp/orvane-ecrire-XXXXXX";
    Fd f(::mkstemp(modele));
    ::unlink(modele);
    EXPECT_TRUE(ecrireTout(f.get(), std::string_view("abc")));
    // The file offset equals the 3 bytes given, so the whole string was written and nothing more.
    EXPECT_EQ(::lseek(f.get(), 0, SEEK_CUR), 3);
}

TEST(NomErrno, TableFixe) {
    struct Cas {
        int numero;
        const char* nom;
    } cas[] = {{EPERM, "EPERM"},         {ENOENT, "ENOENT"},           {EACCES, "EACCES"},
               {ENOTDIR, "ENOTDIR"},     {ENOTSOCK, "ENOTSOCK"},       {EPROTOTYPE, "EPROTOTYPE"},
               {ECONNRESET, "ECONNRESET"}, {ETIMEDOUT, "ETIMEDOUT"},   {ECONNREFUSED, "ECONNREFUSED"},
               {ELOOP, "ELOOP"},         {ENAMETOOLONG, "ENAMETOOLONG"}, {EIO, "EIO"},
               {EAGAIN, "EIO"},          {0, "EIO"},                   {-1, "EIO"}};
    // nomErrno names a fixed set of codes. Any other value, EAGAIN, zero and negatives included,
    // falls back to "EIO".
    for (const auto& c : cas) EXPECT_EQ(nomErrno(c.numero), c.nom) << c.numero;
}

TEST(Journal, FormatEtConfidentialite) {
    using Commun::ArgJournal;
    struct Cas {
        const char* format;
        std::vector<ArgJournal> args;
        const char* attendu;
    } cas[] = {
        {"plafond de %ld connexions atteint : ERR BUSY", {256L}, "plafond de 256 connexions atteint : ERR BUSY"},
        {"%{private}s existe et n'est pas un socket", {"/home/x/agent.sock"}, "<private> existe et n'est pas un socket"},
        {"demande de type %hhu refusee, %{public}s", {(unsigned char)200, "pid 7, sans signature lisible"},
         "demande de type 200 refusee, pid 7, sans signature lisible"},
        {"accept : errno %d", {-3}, "accept : errno -3"},
        {"100%% %q", {}, "100% %q"},
        {"%d et %d", {1}, "1 et ?"},
    };
    // formater fills conversions from args in order. %{private}s prints as "<private>", %{public}s
    // as its text, and %% as one percent. An unknown %q passes through as written, and a
    // conversion with no argument left prints "?".
    for (const auto& c : cas) EXPECT_EQ(Commun::formater(c.format, c.args), c.attendu) << c.format;
}

TEST(Utf8, Validation) {
    struct Cas {
        std::string octets;
        bool valide;
    } cas[] = {
        {"", true},           {"ORVANE-AGENT/1 PING", true}, {"/tmp/\xC3\xA9t\xC3\xA9", true},
        {"\xF0\x9F\x94\x91", true}, {"\xC3", false},          {"\xC0\xAF", false},  // overlong '/'
        {"\xE0\x80\xAF", false},  {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false}, {"\xFF", false},          {"\x80", false},
    };
    for (const auto& c : cas) EXPECT_EQ(utf8Valide(c.octets), c.valide) << c.octets;
}

// modeService matches "--service" exactly, in any position including argv[0]. A different case, a
// trailing space or an attached value does not match, and other arguments alongside are ignored.
TEST(Modes, SelectionDuRole) {
    struct Cas {
        std::vector<const char*> argv;
        bool service;
    } cas[] = {
        {{"/x/Orvane Agent"}, false},
        {{"/x/Orvane Agent", "--service"}, true},
        {{"/x/Orvane Agent", "-psn_0_1", "--service", "extra"}, true},
        {{"--service"}, true},  // the program path counts too
        {{"/x/Orvane Agent", "--Service"}, false},
        {{"/x/Orvane Agent", "--service "}, false},
        {{"/x/Orvane Agent", "--service=1"}, false},
        {{"/x/Orvane Agent", "--apres-maj"}, false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(modeService(int(c.argv.size()), c.argv.data()), c.service) << c.argv.back();
}

TEST(Commun, CheminsEtVersion) {
    // dossierGroupe() and the paths in it make the folder: the service tests
    // see that in a home of their own, not this machine's.
    EXPECT_EQ(Commun::dossierGroupeRelease(),
              Commun::dossierPersonnel() + "/Library/Group Containers/QK7H4Z2M9W.com.quaderlin.orvane");
    // This test program does not run from a bundle.
    EXPECT_EQ(Commun::version(), "0");
    // The download address is the https scheme, siteHost and the fixed "/agent" path.
    EXPECT_EQ(Commun::urlTelechargement(), "https://" + std::string(Commun::siteHost) + "/agent");
}

// A new account has no ~/Library: asking for the group folder makes every
// missing level, private to the user whatever the umask, and leaves what
// exists alone.
TEST(CreerDossiers, NiveauxManquants) {
    // A fresh root for each run means the modes checked below are only those creerDossiers sets
    // here.
    essai::DossierTemporaire d;
    const std::string racine = d.chemin();
    ASSERT_EQ(::mkdir((racine + "/existant").c_str(), 0755), 0);
    // A plain file under the root lets a later call try to make a folder beneath something that is
    // not one.
    ASSERT_EQ(::close(::open((racine + "/fichier").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    // With a umask of 0777 a plain mkdir would keep no permission bits, so the 0700 found below
    // shows creerDossiers sets the mode itself.
    const mode_t ancien = ::umask(0777);
    const int nouveau = creerDossiers(racine + "/existant/Library/Group Containers/groupe", 0700);
    // Making a level under a file fails, and the error code is the return value: ENOTDIR here.
    const int sousFichier = creerDossiers(racine + "/fichier/dessous", 0700);
    // The same call once every level exists returns 0, so finding a folder already there is not an
    // error.
    const int deNouveau = creerDossiers(racine + "/existant/Library/Group Containers/groupe", 0700);
    ::umask(ancien);
    EXPECT_EQ(nouveau, 0);
    EXPECT_EQ(sousFichier, ENOTDIR);
    EXPECT_EQ(deNouveau, 0);
    // The folder made beforehand keeps its 0755 while each level made is 0700, so existing levels
    // are left as they were.
    struct Cas {
        std::string chemin;
        mode_t mode;
    } cas[] = {
        {racine + "/existant", 0755},
        {racine + "/existant/Library", 0700},
        {racine + "/existant/Library/Group Containers", 0700},
        {racine + "/existant/Library/Group Containers/groupe", 0700},
    };
    for (const auto& c : cas) {
        struct stat st{};
        ASSERT_EQ(::stat(c.chemin.c_str(), &st), 0) << c.chemin;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.chemin;
        // Masking with 07777 keeps the setuid, setgid and sticky bits with the permissions, so a
        // stray special bit would also fail.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.chemin;
    }
}
