#!/usr/bin/env python3
"""HTTPS server for the update tests, on loopback only.

Serves the files of a folder, plus a few routes that play the server's
answers the tests need:
  /zeros/N             200 with N zero bytes and a Content-Length
  /flot/N              200 with N zero bytes, no length: the client cannot
                       know the size before it has read it
  /statut/N            status N with a short body
  /redirige?vers=URL   302 to URL
  /boucle              302 to itself
A file F beside which a file "F.muet" exists is answered with its headers and
a first block, and then nothing more while the client stays: a stalled site.
Every request appends "GET PATH" to the log file, and each /zeros and /flot
answer then "PATH BYTES complete|interrupted", so a test can see what was
asked and whether the client stopped reading early.
Prints "pret" on standard output once it listens.
"""
import argparse
import http.server
import os
import ssl
import sys
import urllib.parse

BLOC = 1 << 16


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def envoyer_statut(self, statut, entetes=(), corps=b""):
        self.send_response(statut)
        for nom, valeur in entetes:
            self.send_header(nom, valeur)
        self.send_header("Content-Length", str(len(corps)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(corps)

    def zeros(self, n, avec_longueur):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if avec_longueur:
            self.send_header("Content-Length", str(n))
        self.send_header("Connection", "close")
        self.end_headers()
        envoye = 0
        bloc = bytes(BLOC)
        etat = "complete"
        try:
            while envoye < n:
                morceau = bloc[: min(BLOC, n - envoye)]
                self.wfile.write(morceau)
                envoye += len(morceau)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            etat = "interrupted"
        with open(self.server.journal, "a") as j:
            j.write(f"{self.path} {envoye} {etat}\n")
        self.close_connection = True

    def muet(self, taille):
        self.send_response(200)
        self.send_header("Content-Length", str(taille))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(bytes(min(BLOC, taille - 1)))
            self.wfile.flush()
            # Silent until the client lets go, or for ten minutes at most.
            self.connection.settimeout(600)
            self.connection.recv(1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def do_GET(self):
        with open(self.server.journal, "a") as j:
            j.write(f"GET {self.path}\n")
        url = urllib.parse.urlsplit(self.path)
        morceaux = url.path.split("/")
        if url.path.startswith("/zeros/") and len(morceaux) == 3:
            return self.zeros(int(morceaux[2]), True)
        if url.path.startswith("/flot/") and len(morceaux) == 3:
            return self.zeros(int(morceaux[2]), False)
        if url.path.startswith("/statut/") and len(morceaux) == 3:
            return self.envoyer_statut(int(morceaux[2]), corps=b"statut\n")
        if url.path == "/redirige":
            vers = urllib.parse.parse_qs(url.query).get("vers", [""])[0]
            return self.envoyer_statut(302, [("Location", vers)], b"redirection\n")
        if url.path == "/boucle":
            return self.envoyer_statut(302, [("Location", "/boucle")], b"boucle\n")
        chemin = os.path.realpath(os.path.join(self.server.racine, url.path.lstrip("/")))
        if not chemin.startswith(self.server.racine + os.sep) or not os.path.isfile(chemin):
            return self.envoyer_statut(404, corps=b"introuvable\n")
        taille = os.path.getsize(chemin)
        if os.path.exists(chemin + ".muet"):
            return self.muet(taille)
        self.send_response(200)
        self.send_header("Content-Length", str(taille))
        self.send_header("Connection", "close")
        self.end_headers()
        with open(chemin, "rb") as f:
            while True:
                bloc = f.read(BLOC)
                if not bloc:
                    break
                self.wfile.write(bloc)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--racine", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--journal", required=True)
    p.add_argument("--port", type=int, default=443)
    a = p.parse_args()
    serveur = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), Gestionnaire)
    serveur.daemon_threads = True
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.minimum_version = ssl.TLSVersion.TLSv1_2
    contexte.load_cert_chain(a.cert, a.key)
    serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
    serveur.racine = os.path.realpath(a.racine)
    serveur.journal = a.journal
    print("pret", flush=True)
    serveur.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
