// Folder and file choosers. They run the desktop's chooser program (zenity,
// found on PATH) with an argument vector, never through a shell, and block
// the calling thread (the engine's) until the user answers.
#pragma once

#include <string>
#include <vector>

namespace NSUI {

// The folder chooser titled "Choose Path or File:", starting at the folder
// remembered under "__openPath__". The chosen path (UTF-8) is remembered
// there and returned; "" on cancel, which leaves the remembered folder alone.
std::string choosePathOrFile();

// fileDialog true: the save dialog with the filter "All Files" and an
// overwrite question; nothing is remembered. fileDialog false: the folder
// chooser titled "Choose Path to Save:" with the key "__savePath__".
std::string chooseSavePath(bool fileDialog);

// Runs the chooser with the arguments after the program name and returns
// the chosen path: its output up to the end of the first line, "" when the
// user cancelled or the chooser could not run.
std::string runChooser(const std::vector<std::string>& arguments);

}  // namespace NSUI
