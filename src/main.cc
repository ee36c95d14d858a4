#include "cmd/entry.h"

int main(int argc, char** argv) { return tovarix::entry(argc, argv); }
