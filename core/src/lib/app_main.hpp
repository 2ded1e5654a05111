// The program's entry: the command-line modes, then the window application.
#pragma once

namespace sorvin {

int app_main(int argc, char** argv);

}  // namespace sorvin
