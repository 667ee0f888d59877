// The viewer's entry point.
#include "viewer_main.h"

int main(int argc, char** argv) { return orvantis_viewer_main(argc, argv); }
