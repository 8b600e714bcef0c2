#include "desktop/program.h"

int main(int argc, char** argv) { return tovra::desktop::run(argc, argv); }
