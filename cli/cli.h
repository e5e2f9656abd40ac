#pragma once

namespace bytedist {

// The headless command: analyses the files given on the command line as the windows would, and
// writes the diagram (BMP) and/or the tables (CSV). Opens no window and needs no display.
// Exit status: 0 done, 1 an error (nothing written), 2 bad usage.
int RunHeadless(int argc, char** argv);

}  // namespace bytedist
