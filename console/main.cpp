// JOV's entry point; the program itself is jov::console::Main (jov_main.cpp).
#include "console/console.h"

int main(int argc, char** argv) { return jov::console::Main(argc, argv); }
