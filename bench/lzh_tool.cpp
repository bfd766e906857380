// modfuse-lzh: the member codec as a stand-alone tool.
//   modfuse-lzh c INPUT ARCHIVE [MEMBER [TYPETEXT]]  compress (stored when it does not pay)
//   modfuse-lzh s INPUT ARCHIVE [MEMBER [TYPETEXT]]  store without compressing
//   modfuse-lzh x ARCHIVE OUTPUT                     expand the first member
//   modfuse-lzh t ARCHIVE                            expand and check the CRC, write nothing
// Options before the mode: -jN compresses with N match-finding workers (-j0:
// the compressor's own finder alone); -v tells on standard error how many
// chunks the workers' results were used for.
// Exit code 0 on success, 1 on a codec error or a CRC mismatch.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/compressor.h"
#include "lzh/match_pipeline.h"
#include "lzh/decompressor.h"
#include "lzh/header.h"
#include "platform/console.h"
#include "platform/files.h"

using namespace modfuse;

// A whole input file, mapped when it is a regular file (no copy, no
// zero-filled buffer), else read.
class InputFile {
public:
    bool Open(const char* path) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
                void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                                 fd, 0);
                if (m != MAP_FAILED) {
                    map_ = static_cast<const std::uint8_t*>(m);
                    size_ = static_cast<std::size_t>(st.st_size);
                }
            }
            ::close(fd);
        }
        return map_ || ReadCodecFile(path, bytes_);
    }
    ~InputFile() {
        if (map_) ::munmap(const_cast<std::uint8_t*>(map_), size_);
    }
    ByteView View() const { return map_ ? ByteView(map_, size_) : ByteView(bytes_); }

private:
    const std::uint8_t* map_ = nullptr;
    std::size_t size_ = 0;
    Bytes bytes_;
};

static int Usage() {
    ErrText(
        "usage: modfuse-lzh [-jN] [-v] c|s INPUT ARCHIVE [MEMBER [TYPETEXT]]\n"
        "       modfuse-lzh x ARCHIVE OUTPUT\n"
        "       modfuse-lzh t ARCHIVE\n");
    return 2;
}

int main(int argc, char** argv) {
    bool verbose = false;
    while (argc > 1 && argv[1][0] == '-') {
        const std::string option = argv[1];
        if (option.rfind("-j", 0) == 0 && option.size() > 2) {
            MatchPipelinePlan plan = DefaultMatchPipelinePlan();
            plan.Threads = std::atoi(option.c_str() + 2);
            SetMatchPipelinePlan(plan);
        } else if (option == "-v") {
            verbose = true;
        } else {
            return Usage();
        }
        ++argv;
        --argc;
    }
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    int rc = 0;
    try {
        if ((mode == "c" || mode == "s") && argc >= 4) {
            InputFile input;
            if (!input.Open(argv[2])) {
                Err("Can't open %s\n", argv[2]);
                return 1;
            }
            const std::string member = argc >= 5 ? argv[4] : argv[2];
            const std::string type = argc >= 6 ? argv[5] : "0:0";
            Bytes archive;
            PackArchive(input.View(), mode == "s" ? 2 : 0, member, type, archive);
            if (verbose) {
                const MatchPipelineStats stats = LastMatchPipelineStats();
                Err("chunks from workers: %d taken, %d refused\n", stats.ChunksTaken, stats.ChunksRefused);
            }
            if (!WriteWholeFile(argv[3], ByteView(archive))) {
                Err("Can't write %s\n", argv[3]);
                rc = 1;
            }
        } else if ((mode == "x" && argc >= 4) || mode == "t") {
            InputFile file;
            if (!file.Open(argv[2])) {
                Err("Can't open %s\n", argv[2]);
                return 1;
            }
            const ByteView archive = file.View();
            std::size_t pos = 0;
            MemberHeader header;
            if (!ReadMemberHeader(archive, pos, header)) {
                Err("No member in %s\n", argv[2]);
                return 1;
            }
            std::FILE* out = nullptr;
            if (mode == "x") {
                out = std::fopen(argv[3], "wb");
                if (!out) {
                    Err("Can't create %s\n", argv[3]);
                    return 1;
                }
            }
            const ExpandResult r =
                ExpandMember(archive.sub(pos, archive.size()), header,
                             [out](const std::uint8_t* b, std::size_t n) {
                                 if (out && std::fwrite(b, 1, n, out) != n) ThrowCodecError("Unable to write");
                             });
            if (out && std::fclose(out) != 0) ThrowCodecError("Unable to write");
            if (!r.Expanded || r.Crc != header.DataCrc) rc = 1;
        } else {
            return Usage();
        }
    } catch (const CodecError& e) {
        Out("%s\n", e.what());
        rc = 1;
    }
    FlushOutput();
    return rc;
}
