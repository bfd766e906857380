#include "report/microcode.h"

namespace modfuse {

void ExtractCpuCode(const BiosImage&, std::uint32_t) {}
void PrintMicrocodeTable(BiosImage&, DriverState&) {}

}  // namespace modfuse
