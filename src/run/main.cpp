#include "run/main_run.hpp"

// Everything, the catching of every way the run can end included, lives in
// RunSummary, so that the tests drive the same code in-process.
int main(int argc, char** argv) { return talverin::run::Main(argc, argv); }
