/*
 * Walks the template one character at a time, copying it to the result and replacing each
 * placeholder with the next unused argument, so arguments are consumed strictly left to right.
 */
#include "ui/formatage.h"

#include <vector>

std::string formater(std::string_view modele, std::initializer_list<ArgumentTexte> arguments) {
    const std::vector<ArgumentTexte> args(arguments);
    std::size_t suivant = 0;
    std::string resultat;
    resultat.reserve(modele.size() + 64);
    for (std::size_t i = 0; i < modele.size(); ++i) {
        const std::string_view reste = modele.substr(i);
        if (reste.starts_with("%@")) {
            if (suivant < args.size()) {
                if (auto* texte = std::get_if<std::string_view>(&args[suivant])) resultat += *texte;
                // The argument is consumed even when its kind does not match, so later
                // placeholders keep their positions.
                ++suivant;
            }
            // Together with the loop's ++i, this skips both characters of "%@".
            i += 1;
        } else if (reste.starts_with("%ld")) {
            if (suivant < args.size()) {
                if (auto* nombre = std::get_if<long>(&args[suivant])) resultat += std::to_string(*nombre);
                ++suivant;
            }
            i += 2;
        } else if (reste.starts_with("%%")) {
            resultat += '%';
            i += 1;
        } else {
            // A '%' that starts no known code is copied unchanged.
            resultat += modele[i];
        }
    }
    return resultat;
}
