#include "cli/driver.h"

int main(int argc, char** argv) { return modfuse::RunProgram(argc, argv); }
