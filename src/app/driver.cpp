#include "app/driver.h"

#include "platform/console.h"

namespace modfuse {

int RunProgram(int, char**) {
    Out("modfuse\n");
    FlushOutput();
    return 0;
}

}  // namespace modfuse
