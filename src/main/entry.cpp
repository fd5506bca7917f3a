// The program's entry: everything happens in run_app.
#include "src/main/run_app.h"

int main() { return lumorel::app::run_app(); }
