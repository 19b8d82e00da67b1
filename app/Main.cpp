/*
 * Hands the process arguments to QuenlyMain::main and returns its status.
 */
#include "app/ui/QuenlyMain.hpp"

int main(int argc, char** argv) { return quenly::QuenlyMain::main(argc, argv); }
