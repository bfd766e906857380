/*
 * Prints microcode records side by side in a table. The column of the next separator is the only
 * state: PrintRecord takes it, advances it and returns it, and PrintMicrocodeTable hands it from
 * record to record.
 */
#include "cli/microcode.h"

#include "platform/console.h"

namespace modfuse {

int PrintRecord(const MicrocodeRecord& r, int column) {
    // From 18 the separators fall at 18, 39 and 60; at 81 the line breaks and the column returns
    // to 18, giving four entries a line.
    if (r.ProcessorOk) {
        OutText(r.Package);
        Out(" %02X   %04X", r.Revision & 0xFF, r.Signature & 0xFFFF);
        MoveToColumn(column);
        if (column <= 62) {
            OutText("|  ");
            column += 21;
        } else {
            OutText("\n");
            column = 18;
        }
    }
    // Not an else: a record passing both tests prints two entries, the second continuing from the
    // column the first left. From 40, two entries fit a line.
    if (r.BridgeOk) {
        Out("%08X", r.North);
        Out(" %08X", r.South);
        Out("      %04X", r.UpdateId);
        Out("     %04X", r.Cpuid);
        MoveToColumn(column);
        if (column <= 41) {
            OutText("| ");
            column += 40;
        } else {
            OutText("\n");
            column = 40;
        }
    }
    return column;
}

int PrintRecord(ByteView buffer, std::uint64_t offset, int column, std::uint32_t length) {
    return PrintRecord(ExamineMicrocodeRecord(buffer, offset, length), column);
}

void PrintMicrocodeTable(const ImageSummary& summary) {
    OutText("\n                          ** Micro Code Information **\n");
    int column;
    // The start column must match the heading chosen here.
    if (summary.BridgeTable) {
        OutText("    Bridge ID                          |     Bridge ID                         \n");
        OutText(" North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n");
        OutText("---------------------------------------+----------------------------------------");
        column = 40;
    } else {
        OutText("Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n");
        OutText("------------------+--------------------+--------------------+-------------------");
        column = 18;
    }
    for (const MicrocodeRecord& r : summary.Microcode) column = PrintRecord(r, column);
}

}  // namespace modfuse
