#include "lib/app_main.hpp"
#include "platform/shell/window_shell.hpp"

int main(int argc, char** argv) { return sorvin::app_main(argc, argv, sorvin::run_window_app); }
