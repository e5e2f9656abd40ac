#include "app/startup.h"
#include "cli/cli.h"

// Any argument selects the headless command, which needs no display: no QApplication is made
// on that path.
int main(int argc, char** argv) {
    if (argc > 1) return bytedist::RunHeadless(argc, argv);
    return bytedist::RunWindows(argc, argv);
}
