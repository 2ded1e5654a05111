#include "lib/app_main.hpp"

int main(int argc, char** argv) { return sorvin::app_main(argc, argv); }
