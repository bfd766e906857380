// modfuse-lzh: the member codec as a stand-alone tool.
//   modfuse-lzh c INPUT ARCHIVE [MEMBER [TYPETEXT]]  compress (stored when it does not pay)
//   modfuse-lzh s INPUT ARCHIVE [MEMBER [TYPETEXT]]  store without compressing
//   modfuse-lzh x ARCHIVE OUTPUT                     expand the first member
//   modfuse-lzh t ARCHIVE                            expand and check the CRC, write nothing
//   modfuse-lzh [-a] [-jN] zbench FILE...              squeeze against bit-exact, sizes and speed
// Options before the mode: -jN compresses with N match-finding workers (-j0:
// the compressor's own finder alone), or with -z and zbench squeezes with N
// threads (-j1: none); -v tells on standard error how many chunks the
// workers' results were used for, and makes zbench list every file with the
// bits of its squeezed blocks' headers and data; -z compresses with the
// squeeze (the member is the shorter of the squeezed and the bit-exact
// data); -a makes zbench measure each of the squeeze's ideas in turn.
// Exit code 0 on success, 1 on a codec error or a CRC mismatch.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzh/archive.h"
#include "lzh/codec_error.h"
#include "lzh/compressor.h"
#include "lzh/match_pipeline.h"
#include "lzh/decompressor.h"
#include "lzh/squeeze.h"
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

// zbench: every file squeezed and compressed bit-exact; the size ratio
// squeeze / bit-exact of the member data (the member kept is the shorter, a
// stored member counting as its input's size), over all files and per file,
// and the speed of each. Each squeeze is expanded and compared.
namespace {

struct Variant {
    const char* Name;
    SqueezeOptions Options;
};

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool RoundTrips(ByteView input, const Bytes& stream) {
    MemberHeader header;
    std::memcpy(header.MethodId, "-lh5-", 5);
    header.OriginalSize = static_cast<std::uint32_t>(input.size());
    header.PackedSize = static_cast<std::uint32_t>(stream.size());
    header.DataCrc = Crc16(input);
    Bytes back;
    try {
        ExpandMember(ByteView(stream), header, [&back](const std::uint8_t* b, std::size_t n) { back.insert(back.end(), b, b + n); });
    } catch (const CodecError&) {
        return false;
    }
    return back.size() == input.size() && std::equal(back.begin(), back.end(), input.data());
}

}  // namespace

static int SqueezeBench(char** files, int count, int threads, bool ablation, bool verboseFiles) {
    struct File {
        std::string Name;
        Bytes Data;
        std::uint64_t Exact = 0;  // bit-exact member data
    };
    std::vector<File> set;
    for (int i = 0; i < count; ++i) {
        File f;
        f.Name = files[i];
        if (!ReadCodecFile(files[i], f.Data)) {
            Err("Can't open %s\n", files[i]);
            return 1;
        }
        set.push_back(std::move(f));
    }
    std::uint64_t total = 0, exactTotal = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (File& f : set) {
        // Each file from a fresh codec state, as a run that adds one member
        // compresses it: what the state kept from the file before can change
        // a few bytes.
        ReleaseCompressorState();
        Bytes out(f.Data.size());
        const CompressResult r = CompressStream(ByteView(f.Data), out.data(), out.size(), false);
        f.Exact = r.Unpackable ? f.Data.size() : r.BytesWritten;
        total += f.Data.size();
        exactTotal += f.Exact;
    }
    const double exactSeconds = Seconds(t0);
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("%zu files, %llu bytes; bit-exact %llu bytes (%.2f%%), %.3f s, %.1f MB/s\n", set.size(),
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(exactTotal),
        100.0 * static_cast<double>(exactTotal) / static_cast<double>(total), exactSeconds, mb / exactSeconds);

    std::vector<Variant> variants;
    SqueezeOptions all;
    all.Threads = threads;
    if (ablation) {
        // The squeeze as it was first built, then each idea added in turn.
        SqueezeOptions o = all;
        o.Iterations = 1;
        o.SplitBlocks = false;
        o.TuneTrees = false;
        o.ExactMatches = false;
        o.BlockRounds = 0;
        o.MinBlockSymbols = 256;
        o.GroupBytes = o.SegmentBytes;
        o.JointCodes = false;
        o.SmallInputBytes = 0;
        variants.push_back({"optimal parse", o});
        o.Iterations = all.Iterations;
        variants.push_back({"+ iterated", o});
        o.SplitBlocks = true;
        variants.push_back({"+ block splitting", o});
        o.TuneTrees = true;
        variants.push_back({"+ tree tuning", o});
        o.ExactMatches = true;
        variants.push_back({"+ whole walks", o});
        o.GroupBytes = all.GroupBytes;
        variants.push_back({"+ groups", o});
        o.BlockRounds = all.BlockRounds;
        variants.push_back({"+ block rounds", o});
        o.JointCodes = true;
        variants.push_back({"+ joint lengths", o});
        o.SmallInputBytes = all.SmallInputBytes;
        variants.push_back({"+ small starts", o});
    }
    variants.push_back({ablation ? "+ min block 32" : "squeeze", all});

    int rc = 0;
    for (const Variant& v : variants) {
        std::vector<double> ratios;
        std::vector<std::uint64_t> headerBits, dataBits;
        std::uint64_t raw = 0, kept = 0;
        std::size_t shrink = 0, grow = 0, worst = 0, best = 0;
        std::uint64_t segments = 0, blocks = 0;
        double seconds = 0;
        for (std::size_t i = 0; i < set.size(); ++i) {
            const File& f = set[i];
            const auto t1 = std::chrono::steady_clock::now();
            SqueezeStats stats;
            const Bytes s = SqueezeStream(ByteView(f.Data), v.Options, &stats);
            seconds += Seconds(t1);
            segments += stats.Segments;
            blocks += stats.BlockSymbols.size();
            headerBits.push_back(stats.HeaderBits);
            dataBits.push_back(stats.DataBits);
            if (!f.Data.empty() && !RoundTrips(ByteView(f.Data), s)) {
                Err("%s: the squeezed stream does not expand to the input\n", f.Name.c_str());
                rc = 1;
            }
            const std::uint64_t member = std::min<std::uint64_t>(f.Exact, s.empty() ? f.Exact : s.size());
            raw += s.empty() ? f.Exact : s.size();
            kept += member;
            const double ratio = f.Exact ? static_cast<double>(member) / static_cast<double>(f.Exact) : 1.0;
            ratios.push_back(ratio);
            if (member < f.Exact) ++shrink;
            if (s.size() > f.Exact) ++grow;
            if (ratio > ratios[worst]) worst = i;
            if (ratio < ratios[best]) best = i;
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t k = sorted.size();
        const double median = k == 0 ? 1.0 : k % 2 ? sorted[k / 2] : (sorted[k / 2 - 1] + sorted[k / 2]) / 2;
        if (&v == &variants.front())
            std::printf("%-18s %8s %8s %8s %8s %8s %7s %7s %8s %8s %8s %8s\n", "variant", "total", "raw", "median", "worst",
                        "best", "smaller", "longer", "segments", "blocks", "MB/s", "x time");
        std::printf("%-18s %8.4f %8.4f %8.4f %8.4f %8.4f %4zu/%-2zu %7zu %8llu %8llu %8.2f %8.1f\n", v.Name,
                    static_cast<double>(kept) / static_cast<double>(exactTotal),
                    static_cast<double>(raw) / static_cast<double>(exactTotal), median, k ? ratios[worst] : 1.0,
                    k ? ratios[best] : 1.0, shrink, k, grow, static_cast<unsigned long long>(segments),
                    static_cast<unsigned long long>(blocks), mb / seconds, seconds / exactSeconds);
        if (&v == &variants.back() && k)
            std::printf("worst %s, best %s\n", set[worst].Name.c_str(), set[best].Name.c_str());
        if (!ablation || &v == &variants.back()) {
            for (std::size_t i = 0; i < set.size(); ++i)
                if (verboseFiles) std::printf("  %-56s %8zu %8llu %.4f  header %6llu data %7llu bits\n", set[i].Name.c_str(), set[i].Data.size(),
                                      static_cast<unsigned long long>(set[i].Exact), ratios[i],
                                      static_cast<unsigned long long>(headerBits[i]), static_cast<unsigned long long>(dataBits[i]));
        }
    }
    std::fflush(stdout);
    return rc;
}

static int Usage() {
    ErrText(
        "usage: modfuse-lzh [-jN] [-v] [-z] c|s INPUT ARCHIVE [MEMBER [TYPETEXT]]\n"
        "       modfuse-lzh x ARCHIVE OUTPUT\n"
        "       modfuse-lzh t ARCHIVE\n"
        "       modfuse-lzh [-a] [-jN] zbench FILE...\n");
    return 2;
}

int main(int argc, char** argv) {
    bool verbose = false;
    bool squeeze = false;
    bool ablation = false;
    int threads = 0;
    while (argc > 1 && argv[1][0] == '-') {
        const std::string option = argv[1];
        if (option.rfind("-j", 0) == 0 && option.size() > 2) {
            MatchPipelinePlan plan = DefaultMatchPipelinePlan();
            plan.Threads = std::atoi(option.c_str() + 2);
            SetMatchPipelinePlan(plan);
            threads = std::max(1, plan.Threads);
        } else if (option == "-v") {
            verbose = true;
        } else if (option == "-z") {
            squeeze = true;
        } else if (option == "-a") {
            ablation = true;
        } else {
            return Usage();
        }
        ++argv;
        --argc;
    }
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    if (mode == "zbench") return SqueezeBench(argv + 2, argc - 2, threads, ablation, verbose);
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
            if (squeeze) PackArchiveSqueezed(input.View(), mode == "s" ? 2 : 0, member, type, archive, threads);
            else PackArchive(input.View(), mode == "s" ? 2 : 0, member, type, archive);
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
