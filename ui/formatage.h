#pragma once
// Fills the placeholders of the window's text templates: "%@" takes a text,
// "%ld" a signed integer written in decimal; "%%" is a percent sign.

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

using ArgumentTexte = std::variant<std::string_view, long>;

// Placeholders take the arguments in order. A placeholder left without an
// argument, or given one of the other kind, shows nothing.
std::string formater(std::string_view modele, std::initializer_list<ArgumentTexte> arguments);
