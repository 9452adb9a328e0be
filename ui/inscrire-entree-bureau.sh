#!/bin/sh
# Makes the desktop know the application and its "orvane-agent:" addresses:
# installs the bundle's desktop entry for this user, pointing at the given
# bundle (the installed one by default), and makes it the handler of the
# address scheme.
#
#   inscrire-entree-bureau.sh [BUNDLE]
set -eu

paquet=${1:-"/Applications/Orvane Agent.app"}
case $paquet in
/*) ;;
*) echo "inscrire-entree-bureau.sh: the bundle path must be absolute: $paquet" >&2; exit 2 ;;
esac
entree="$paquet/Contents/Resources/com.quaderlin.orvane.agent.desktop"
if [ ! -f "$entree" ]; then
  echo "inscrire-entree-bureau.sh: no desktop entry in $paquet" >&2
  exit 1
fi

donnees=${XDG_DATA_HOME:-"$HOME/.local/share"}
applications="$donnees/applications"
mkdir -p "$applications"
nom=com.quaderlin.orvane.agent.desktop
installe="/Applications/Orvane Agent.app"

# The entry names the installed bundle; point it at this one instead. Paths
# are used literally: only the fixed prefix of the two lines is replaced.
temporaire="$applications/.$nom.$$"
while IFS= read -r ligne; do
  case $ligne in
  "Exec=\"$installe/"*) ligne="Exec=\"$paquet/${ligne#"Exec=\"$installe/"}" ;;
  "Icon=$installe/"*) ligne="Icon=$paquet/${ligne#"Icon=$installe/"}" ;;
  esac
  printf '%s\n' "$ligne"
done <"$entree" >"$temporaire"
mv -f "$temporaire" "$applications/$nom"

if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default "$nom" x-scheme-handler/orvane-agent
else
  gio mime x-scheme-handler/orvane-agent "$nom" >/dev/null
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
