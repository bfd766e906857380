#include <string>
#include <vector>

#include "cli/driver.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    // The arguments as UTF-8 on every system (Windows gives them as UTF-16).
    std::vector<std::string> args = modfuse::ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return modfuse::RunProgram(static_cast<int>(args.size()), pointers.data());
}
