#pragma once
// The cap on connections served at once, and its once-per-saturation message.

namespace Compteur {

// True when a slot was taken; false at the cap (logged once per saturation).
bool prendre();
// Gives one slot back.
void rendre();

}  // namespace Compteur
