#include "run/main_run.hpp"

int main(int argc, char** argv) { return talverin::run::Main(argc, argv); }
