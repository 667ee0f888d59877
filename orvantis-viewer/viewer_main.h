// The viewer program: command line, single-instance lock, start-up, the
// frame loop and the ordered shutdown.
#pragma once

int orvantis_viewer_main(int argc, char** argv);
