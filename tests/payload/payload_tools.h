// Builds payload carriers with real tools: DOS executables assembled by nasm
// around a load image, and ACPI tables compiled by iasl. Each builder gives
// false when its tool is missing, so that the test can be skipped.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bytes.h"
#include "platform/files.h"

namespace modfuse::testing {

inline bool ToolAvailable(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Assembles `out`: a DOS executable whose header is `paragraphs` 16-byte
// paragraphs long, followed by `loadImage`. Works in the current directory.
inline bool BuildExecutable(const std::string& out, const Bytes& loadImage, int paragraphs = 2) {
    if (!ToolAvailable("nasm")) return false;
    if (!WriteWholeFile("load.img", ByteView(loadImage))) return false;
    const std::string source =
        "bits 16\n"
        "org 0\n"
        "header:\n"
        "    db 'MZ'\n"
        "    dw (file_end - header) % 512    ; bytes on the last page\n"
        "    dw (file_end - header + 511) / 512  ; pages\n"
        "    dw 0                            ; relocations\n"
        "    dw " + std::to_string(paragraphs) + "  ; header paragraphs\n"
        "    dw 0, 0xFFFF                    ; extra paragraphs, min and max\n"
        "    dw 0, 0x100                     ; ss, sp\n"
        "    dw 0                            ; checksum\n"
        "    dw 0, 0                         ; ip, cs\n"
        "    dw 0x1C                         ; relocation table\n"
        "    dw 0                            ; overlay\n"
        "    times " + std::to_string(paragraphs * 16) + " - ($ - header) db 0\n"
        "load_image:\n"
        "    incbin \"load.img\"\n"
        "file_end:\n";
    if (!WriteWholeFile("exe.asm", ByteView(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()))) {
        return false;
    }
    const bool ok = std::system(("nasm -f bin -o '" + out + "' exe.asm >/dev/null 2>&1").c_str()) == 0;
    RemoveFile("exe.asm");
    RemoveFile("load.img");
    return ok;
}

// Compiles a small DSDT holding a buffer of `filler` bytes into `out`.
inline bool CompileDsdt(const std::string& out, std::size_t filler) {
    if (!ToolAvailable("iasl")) return false;
    std::string list;
    for (std::size_t i = 0; i < filler; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%s0x%02X", i ? ", " : "", static_cast<unsigned>((i * 7 + 3) & 0xFF));
        list += byte;
        if (i % 16 == 15) list += "\n";
    }
    const std::string source =
        "DefinitionBlock (\"\", \"DSDT\", 2, \"TEST\", \"TABLE\", 1)\n"
        "{\n"
        "    Name (BUF0, Buffer () {\n" + list + "})\n"
        "    Method (_STA, 0) { Return (0x0F) }\n"
        "}\n";
    if (!WriteWholeFile("table.asl", ByteView(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()))) {
        return false;
    }
    const bool ok = std::system("iasl -p table table.asl >/dev/null 2>&1") == 0 && RenameFile("table.aml", out);
    RemoveFile("table.asl");
    return ok;
}

// A DSDT of exactly `size` bytes, when iasl can make one.
inline bool CompileDsdtOfSize(const std::string& out, std::size_t size) {
    std::size_t filler = size > 64 ? size - 64 : 1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!CompileDsdt(out, filler)) return false;
        const std::uint64_t got = FileLengthOf(out);
        if (got == size) return true;
        if (got > size + filler) return false;
        filler = filler + size - static_cast<std::size_t>(got);
    }
    return false;
}

}  // namespace modfuse::testing
