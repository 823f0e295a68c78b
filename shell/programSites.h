// The call sites that only the program can fill: those whose real code sits
// in a higher area than the code that calls them. A site whose real code is
// in its own library or below defaults to it there; the rest are filled
// here, once, at start-up, and nowhere else.
#pragma once

namespace programSites {

// Fills the sites; called once before the first scene is made.
void fill();

}  // namespace programSites
