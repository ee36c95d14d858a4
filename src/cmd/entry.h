#pragma once

namespace tovarix {

/// The program's entry: settles language and colour, gives the update check
/// its turn, runs the menu or the command line; returns the exit status.
int entry(int argc, char** argv);

}  // namespace tovarix
