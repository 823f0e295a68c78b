// Folder and file choosers. They run a desktop chooser program found on PATH
// (yad for the chooser that takes a file or a folder, zenity for the others)
// with an argument vector, never through a shell, and return once the user
// answers. On the engine's thread the program's window keeps drawing
// meanwhile, its input held as under a modal dialog; a stop request (SIGTERM)
// or the window's close closes the chooser and answers "" at once.
#pragma once

#include <string>
#include <vector>

namespace NSUI {

// The chooser titled "Choose Path or File:": the user selects a file (a DICOM
// file, a ".zip" archive) or a folder and confirms with OK. It starts at the
// path remembered under "__openPath__" (in that folder, or on that file).
// The chosen path (UTF-8) is remembered there and returned; "" on cancel,
// which leaves the remembered path alone. Where yad is not installed, the
// folder-only chooser of zenity stands in.
std::string choosePathOrFile();

// fileDialog true: the save dialog with the filter "All Files" and an
// overwrite question; nothing is remembered. fileDialog false: the folder
// chooser titled "Choose Path to Save:" with the key "__savePath__".
std::string chooseSavePath(bool fileDialog);

// Runs the chooser program with the arguments after the program name and
// returns the chosen path: its output up to the end of the first line, ""
// when the user cancelled or the chooser could not run. started (when
// given) tells whether the program could be started at all.
std::string runChooser(const std::string& program, const std::vector<std::string>& arguments, bool* started = nullptr);

}  // namespace NSUI
