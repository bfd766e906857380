/*
 * Builds the complete help screen as one string and returns it without printing anything. The text
 * is appended from top to bottom out of literals, with only the version macro and the bare program
 * name filled in. A keyword, option or exit code that changes in the program must therefore be
 * changed here by hand.
 */
#include "cli/outputs.h"

namespace modfuse {

// `program` may be a bare name or a path. What is left after the cut is repeated in the usage
// lines and examples, so they show the name the program has on disk.
std::string HelpText(const std::string& program) {
    std::string p = program;
    // Both separators count on every system. For "/usr/bin/modfuse" the last one is at 8 and the
    // name starts at 9, giving "modfuse"; without a separator the string is used whole.
    std::size_t cut = p.find_last_of("/\\");
    if (cut != std::string::npos) p = p.substr(cut + 1);
    std::string t;
    // The macro must expand to a string literal, because the compiler joins it with its
    // neighbours. The blanks around it are needed too: a name directly after a closing quote would
    // be read as a literal suffix.
    t += "modfuse " MODFUSE_VERSION " - System BIOS component editor\n\n";
    t += "Usage: " + p + " IMAGE /KEYWORD [ROMFILE|release|extract] ... [/err] [--options]\n";
    // Seven blanks stand for the width of "Usage: ", so the program name starts in the same column
    // on each usage line.
    t += "       " + p + " IMAGE /other TYPE [ROMFILE|release|extract]\n";
    t += "       " + p + " IMAGE [/D] --json | --list | --map | --verify\n";
    // This usage form runs over two appends, and the bar at the end of the first joins them. Keep
    // the two together.
    t += "       " + p + " IMAGE --microcode | --microcode-add FILE | --microcode-remove SIG[/MASK] |\n";
    t += "              --microcode-extract DIR  [/err]\n\n";
    t += "Keywords, by family (run " + p + " without arguments for the legacy list):\n";
    // The example command comes last on a line, after the description, so a long program name
    // moves nothing to its left.
    t += "  /D                      list the components       " + p + " bios.bin /D\n";
    t += "  /vga /pci /isa /ncr /aha  option ROMs in slots    " + p + " bios.bin /pci scsi.rom\n";
    t += "  /isa FILE SEG:0         an ISA ROM at a segment   " + p + " bios.bin /isa net.rom D000:0\n";
    t += "  /logo /logo1-7 /epa /epa1-7 /osb_logo /osb_bmp    " + p + " bios.bin /logo photo.png --fit\n";
    t += "                          logos from PNG, JPEG, GIF, BMP or TGA pictures (OSB: BMP only)\n";
    t += "  /cpucode /acpitbl /acpi /hpm /hpc /vsa  (no file: a default from the current folder)\n";
    t += "  /oem0-7 /fnt0-5 /srom0-4 /setup0-1 /biosf0-9 /gv3 /rpb /ver /ros /nnoprom ...\n";
    t += "                          a file compressed as it is " + p + " bios.bin /oem0 oem.bin\n";
    t += "  /mib FILE               a text document           " + p + " bios.bin /mib help.txt\n";
    t += "  /jpeg /jpeg1-3 /jpeg_eng  JPEG pictures and engine\n";
    t += "  /NoCompress /NC_CPUCODE stored, or raw CPU code   " + p + " bios.bin /NC_CPUCODE cpu.exe\n";
    t += "  /group[N] /other TYPE   by type word              " + p + " bios.bin /other 4027:0 x.bin\n";
    t += "  /btvga                  a VGA ROM in the boot block\n";
    t += "  KEYWORD release|extract remove, or write to a file " + p + " bios.bin /vga extract --slot 2\n";
    t += "  /err                    exit code 1 on any failure\n\n";
    t += "Options:\n";
    t += "  --slot X          answer the slot menu (its digit or letter)\n";
    t += "  --name FILE       the name of the extracted file\n";
    // The description of --force takes four appends. A new option goes before this line or after
    // the fourth, not between them.
    t += "  --force           replace an existing file on extract; edit an image without its layout\n";
    t += "                    record; keep a 256-colour or large BMP logo as it is; add an\n";
    t += "                    option ROM that fails its checks; put an older microcode revision\n";
    t += "                    in place of a newer one\n";
    t += "  --fix-rom-checksum  make an option ROM's own checksum hold (its last byte)\n";
    t += "  --logo-palette standard|picture   the palette of a converted logo\n";
    t += "  --epa-form cell|bitmap            the form of a converted EPA picture\n";
    t += "  --fit             scale a picture larger than the board takes down to fit\n";
    t += "  --dither          dither a picture reduced to 16 colours\n";
    t += "  --preview FILE    write the board's view of the picture as PNG; add nothing\n";
    t += "  --dry-run         run every pass, report what would change, write nothing\n";
    t += "  --output FILE     write the edited image to FILE; the input stays as it is\n";
    t += "  --squeeze         compress members smaller, for the same decoder (never larger)\n";
    t += "  --json            the listing as JSON (docs/json.md)\n";
    t += "  --list            one line per component: place, sizes, CRC, what it is\n";
    t += "  --map             a map of the image\n";
    // The next append belongs to --verify, not to the --json option above.
    t += "  --verify          check the image before flashing; exit code 1 on damage\n";
    t += "                    (with --json: the findings as JSON)\n";
    t += "  --microcode       every CPU microcode record with its whole header, flagged\n";
    t += "  --microcode-add FILE      add the updates of FILE (binary or text form); again for more\n";
    t += "  --microcode-remove SIG[/MASK]  remove the records of a signature (hex: 686, 0x686/0x10)\n";
    t += "  --microcode-extract DIR   write every record to DIR as cpuSSSSS_platPP_verRRRRRRRR_DATE.bin\n";
    t += "  --help, -h        this text\n";
    t += "  --version         the version\n\n";
    t += "Exit codes: 0 done (without /err also after failures, which a line on standard\n";
    t += "error names), 1 a failure under /err or a refused image, 2 a usage error in an option.\n";
    return t;
}

}  // namespace modfuse
