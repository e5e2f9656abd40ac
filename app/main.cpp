#include <string>
#include <vector>

#include "app/startup.h"
#include "cli/cli.h"

// Without arguments the window opens. Any argument goes to the command line, which needs no
// display: no QApplication is made on that path unless --window asks for the window.
int main(int argc, char** argv) {
    if (argc <= 1) return bytedist::RunWindows(argc, argv, {});
    return bytedist::RunCommandLine(argc, argv, [&](const std::vector<std::string>& files) {
        return bytedist::RunWindows(argc, argv, files);
    });
}
