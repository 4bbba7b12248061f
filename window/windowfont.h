#pragma once

namespace raylight {

// Makes the font that the window's form names, embedded in the program, available to the
// application, so that the window looks the same whatever fonts the machine has. Runs once;
// later calls do nothing. Needs the application object.
void registerWindowFont();

} // namespace raylight
