// The long options of the command line that work on the microcode records:
// --microcode (the table), --microcode-add, --microcode-remove and
// --microcode-extract. The records are read and edited by the engine; here
// the command line is checked, the files are read and written, and the
// outcome is printed.
#pragma once

#include <string>
#include <vector>

#include "cli/driver_state.h"
#include "engine/summary.h"
#include "image/layout.h"
#include "payload/microcode_update.h"

namespace modfuse {

// These options take the image alone (and /err, which sets st.ErrFlag); the
// edits go with no view, the extract with no edit. Gives 2 after the message
// of a usage error, else -1; st.Args is then the program and the image.
int CheckMicrocodeCommandLine(DriverState& st, bool json, bool mapOrVerify, bool edits, bool extract);

// Reads the files of the adds and edits the records; a file that cannot be
// read stops every edit. Failures are recorded in `st`.
void RunMicrocodeEdits(BiosImage& image, DriverState& st, std::vector<MicrocodeOperation> operations);

// Writes every record laid out as an update into the folder `dir`, each as
// its own file; an existing file is replaced only with --force. A dry run
// names the files and writes none. Failures are recorded in `st`.
void WriteMicrocodeFiles(const ImageSummary& summary, const std::string& dir, DriverState& st);

}  // namespace modfuse
