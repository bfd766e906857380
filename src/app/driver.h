// The program's entry: banner, argument forms, usage screens, the passes over
// the keywords, the end phase and the exit code.
#pragma once

namespace modfuse {

int RunProgram(int argc, char** argv);

}  // namespace modfuse
