#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bytedist {

// Opens the window with these files drawn in it, runs it until it is closed and returns the
// process's exit status.
using OpenWindow = std::function<int(const std::vector<std::string>& files)>;

// The command line with arguments. With --window (and files only) it hands the files, each as an
// absolute path, to openWindow and returns what that returns. Otherwise it is the headless
// command: analyses the files given on the command line as the windows would, and writes the
// diagram (BMP) and/or the tables (CSV), opening no window and needing no display.
// Exit status: 0 done, 1 an error (nothing written), 2 bad usage.
int RunCommandLine(int argc, char** argv, const OpenWindow& openWindow);

}  // namespace bytedist
