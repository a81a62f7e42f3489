// vsequtils: prints, dumps, converts and merges sequence files.
#include <getopt.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VSEQFile.h"
#include "log.h"
#include "qlx-version.h"
#include "settings.h"

// The tool runs outside any installation: whatever the core units would keep there goes to /tmp.
std::string getQLXDDir(const std::string&) {
    return "/tmp";
}

namespace {

// The largest frame the tool handles; every frame passes through buffers of this size.
constexpr uint32_t BUFFER_SIZE = 8216576;
// Channel count of the default range in convert(). It is far above BUFFER_SIZE, so copyFrames()
// relies on passing BUFFER_SIZE to readFrame() as the limit for what lands in its buffers.
constexpr uint32_t ALL_CHANNELS = 999999999;
// convert() compares the output name with this and, on a match, prints the size of the bytes held
// in memoryBytes.
const char* const MEMORY_FILE = "-memory-";

// One -m or -M argument. The -r options that follow it add to its ranges until the next -m or -M;
// file stays null until openMergeFiles() opens it.
struct MergeVSEQ {
    std::string filename;
    VSEQFile::ChannelRanges ranges;
    bool copyZero = false;
    std::unique_ptr<VSEQFile> file;
};

struct Options {
    VSEQFile::CompressionType compressionType = VSEQFile::zstd;
    int compressionLevel = -99;
    int vseqMajVersion = 2;
    int vseqMinVersion = 0;
    bool sparse = true;
    std::vector<MergeVSEQ> mergeVseqs;
    VSEQFile::ChannelRanges ranges;
    bool json = false;
    bool dump = false;
    bool verbose = false;
    std::string outputFilename;
    std::string inputFilename;
};

void usage(const char* program) {
    printf("Usage: %s [OPTIONS] FileName.vseq\n\n", program);
    printf("  Options:\n"
           "   -V, --version     - Print version information\n"
           "   -v                - verbose\n"
           "   -o OUTPUTFILE     - Filename for Output VSEQ\n"
           "   -m VSEQFILE       - VSEQ to merge onto the input, ignoring 0\n"
           "   -M[ VSEQFILE      - VSEQ to merge onto the input, copy 0\n"
           "   -f #              - VSEQ Version\n"
           "   -c (none|zstd|zlib) - Compession type\n"
           "   -l #              - Compression level (-99 for default)\n"
           "   -r (#-# | #+#)    - Channel Range.  Use - to separate start/end channel\n"
           "                            Use + to separate start channel + num channels\n"
           "                       If used before first -m/-M argument, sets a sparse range of output\n"
           "                       If used after -m/-M argument, sets a range to read from last merged sequence.\n"
           "                       If used before -d argument, sets the range to dump.\n"
           "   -n                - No Sparse. -r will only read the range, but the resulting vseq is not sparse.\n"
           "   -j                - Output the vseq file metadata to json\n"
           "   -d                - Dump the vseq data to stdout in human-readable format\n"
           "   -h                - This help output\n");
}

// Reads decimal digits at p (at least one, no sign) and moves p past them.
bool parseDigits(const char*& p, uint64_t& value) {
    if (!isdigit((unsigned char)*p))
        return false;
    value = 0;
    while (isdigit((unsigned char)*p)) {
        value = value * 10 + (uint64_t)(*p++ - '0');
        // Checked after each digit, the limit keeps value at 4294967295 or less before the next
        // multiplication, so the 64-bit arithmetic cannot wrap however long the text is.
        if (value > std::numeric_limits<uint32_t>::max())
            return false;
    }
    return true;
}

// "first-last" or "first+count", channels from 1; the range must lie inside the tool's frame buffer.
bool parseRange(const char* text, VSEQFile::ChannelRange& range) {
    const char* p = text;
    uint64_t first = 0;
    uint64_t second = 0;
    // Stopping at the terminator here keeps the p++ below from stepping past the end of the text.
    // Channel 0 is refused because first - 1 becomes the zero-based start.
    if (!parseDigits(p, first) || first == 0 || *p == '\0')
        return false;
    char separator = *p++;
    if (!parseDigits(p, second) || *p != '\0')
        return false;
    // "10-19" gives count 10 and "10+5" gives count 5, both starting at index 9. A reversed pair
    // such as "19-10" gives 0 and is rejected below.
    uint64_t count = separator == '-' ? (second >= first ? second - first + 1 : 0) : second;
    // Both operands fit in 32 bits, so the 64-bit sum is exact. This bound is what lets
    // dumpFrames() and mergeFrame() index their buffers by range with no check of their own.
    if (count == 0 || first - 1 + count > BUFFER_SIZE)
        return false;
    range = {(uint32_t)(first - 1), (uint32_t)count};
    return true;
}

// "major" or "major.minor"
bool parseVersion(const char* text, Options& o) {
    const char* p = text;
    uint64_t major = 0;
    uint64_t minor = 0;
    if (!parseDigits(p, major))
        return false;
    if (*p == '.') {
        p++;
        if (!parseDigits(p, minor) || minor > 255)
            return false;
    }
    if (*p != '\0')
        return false;
    // Both fields are written after the whole text has parsed. "2" stores 2.0, so it also clears a
    // minor version left by an earlier -f.
    o.vseqMajVersion = (int)major;
    o.vseqMinVersion = (int)minor;
    return true;
}

// Skips an optional minus and parses the rest as digits, so "-99" becomes 99 and is negated at the
// end, while a lone "-" fails. Limiting the magnitude to the largest int keeps both the cast and
// the negation in range.
bool parseLevel(const char* text, int& level) {
    const char* p = text + (*text == '-' ? 1 : 0);
    uint64_t magnitude = 0;
    if (!parseDigits(p, magnitude) || *p != '\0' || magnitude > (uint64_t)std::numeric_limits<int>::max())
        return false;
    level = *text == '-' ? -(int)magnitude : (int)magnitude;
    return true;
}

bool parseCompression(const char* text, VSEQFile::CompressionType& type) {
    static const struct {
        const char* name;
        VSEQFile::CompressionType type;
    } names[] = {{"none", VSEQFile::none}, {"zstd", VSEQFile::zstd}, {"zlib", VSEQFile::zlib}};
    for (const auto& n : names) {
        if (!strcmp(text, n.name)) {
            type = n.type;
            return true;
        }
    }
    return false;
}

std::optional<int> invalidValue(const char* what, const char* value) {
    fprintf(stderr, "Invalid %s: %s\n", what, value);
    return 1;
}

// Applies one option; an exit status when the run ends here.
std::optional<int> applyOption(int c, const char* program, Options& o) {
    switch (c) {
    case 'V':
        printVersionInfo();
        return 0;
    case 'h':
        usage(program);
        return 0;
    case 'v':
        o.verbose = true;
        break;
    case 'o':
        o.outputFilename = optarg;
        break;
    case 'm':
    case 'M':
        o.mergeVseqs.push_back(MergeVSEQ{optarg, {}, c == 'M', nullptr});
        break;
    case 'f':
        if (!parseVersion(optarg, o))
            return invalidValue("version", optarg);
        break;
    case 'c':
        if (!parseCompression(optarg, o.compressionType)) {
            printf("Unknown compression type: %s\n", optarg);
            return 1;
        }
        break;
    case 'l':
        if (!parseLevel(optarg, o.compressionLevel))
            return invalidValue("compression level", optarg);
        break;
    // With -r 1-10 -m a.vseq -r 20-29 the first range goes to o.ranges and the second to a.vseq.
    case 'r': {
        VSEQFile::ChannelRange range;
        if (!parseRange(optarg, range))
            return invalidValue("channel range", optarg);
        (o.mergeVseqs.empty() ? o.ranges : o.mergeVseqs.back().ranges).push_back(range);
        break;
    }
    case 'n':
        o.sparse = false;
        break;
    case 'j':
        o.json = true;
        break;
    case 'd':
        o.dump = true;
        break;
    default:
        usage(program);
        return 1;
    }
    return std::nullopt;
}

std::optional<int> parseOptions(int argc, char** argv, Options& o) {
    // With a null flag pointer getopt_long() returns the letter in the last column, so long
    // options reach the same cases in applyOption() as the short ones.
    static const struct option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"output", required_argument, nullptr, 'o'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "c:l:o:f:r:m:M:hdjVvn", longOptions, nullptr)) != -1) {
        // An optional holding 0 still tests true, so -h and -V end the run here with status 0,
        // before an input file is demanded.
        if (auto status = applyOption(c, argv[0], o))
            return status;
    }
    if (optind >= argc) {
        usage(argv[0]);
        return 1;
    }
    o.inputFilename = argv[optind];
    return std::nullopt;
}

// JSON string contents: quotes, backslashes and control characters escaped.
std::string jsonEscape(const std::string& text) {
    std::string out;
    // Iterating as unsigned char keeps bytes from 0x80 up out of the control-character test; they
    // pass through unchanged, so UTF-8 text survives.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Decides whether a header can be shown as text. Its code must consist of bytes 0x21 to 0x7F, so a
// space or zero there rules it out; data may also hold spaces and zero bytes.
bool printableHeader(const VSEQFile::VariableHeader& h) {
    for (char c : h.code) {
        if ((unsigned char)c < 0x21 || (unsigned char)c > 0x7F)
            return false;
    }
    for (uint8_t b : h.data) {
        if (b != 0 && (b < 0x20 || b > 0x7F))
            return false;
    }
    return true;
}

void printVariableHeaders(const VSEQFile& file) {
    printf(", \"variableHeaders\": {");
    // Stays empty until one header has been printed, so skipped headers leave no stray comma.
    const char* separator = "";
    for (const auto& h : file.headerRecords) {
        if (!printableHeader(h))
            continue;
        std::string code(h.code, 2);
        std::string text(reinterpret_cast<const char*>(h.data.data()),
                         strnlen((const char*)h.data.data(), h.data.size()));
        printf("%s\"%s\": \"%s\"", separator, jsonEscape(code).c_str(), jsonEscape(text).c_str());
        separator = ", ";
    }
    printf("}");
}

void printJson(const VSEQFile& file) {
    // Without a slash find_last_of() returns npos, and npos + 1 wraps to 0, which keeps the whole
    // name; "shows/a.vseq" gives "a.vseq".
    std::string name = file.seqFilename.substr(file.seqFilename.find_last_of('/') + 1);
    // As a quoted string the 64-bit id keeps all its digits in JSON readers that hold numbers as
    // doubles, exact only up to 2^53.
    printf("{\"Name\": \"%s\", \"Version\": \"%d.%d\", \"ID\": \"%llu\", \"StepTime\": %u, \"NumFrames\": %u, "
           "\"MaxChannel\": %u, \"ChannelCount\": %u",
           jsonEscape(name).c_str(), file.majorVersion, file.minorVersion, (unsigned long long)file.sequenceId,
           file.seqStepTime, file.seqNumPeriods, file.getMaxChannel(), file.seqChannelCount);
    if (!file.headerRecords.empty())
        printVariableHeaders(file);
    if (const auto* v2 = dynamic_cast<const V2VSEQFile*>(&file)) {
        if (!v2->sparseRanges.empty()) {
            printf(", \"Ranges\": [");
            const char* separator = "";
            for (const auto& r : v2->sparseRanges) {
                printf("%s{\"Start\": %u, \"Length\": %u}", separator, r.first, r.second);
                separator = ",";
            }
            printf("]");
        }
        printf(", \"CompressionType\": %d", (int)v2->compressionType);
    }
    printf("}\n");
}

// Prints the chosen ranges of each frame as a hex dump. The buffer spans a whole frame because
// channels sit at their absolute index in it, not packed range by range.
int dumpFrames(VSEQFile& file, const VSEQFile::ChannelRanges& ranges) {
    if (ranges.empty()) {
        printf("No channel range specified\n");
        return 1;
    }
    file.prepareRead(ranges, 0);
    std::vector<uint8_t> buffer(BUFFER_SIZE);
    for (uint32_t frame = 0; frame < file.seqNumPeriods; frame++) {
        if (auto data = file.getFrame(frame))
            data->readFrame(buffer.data(), BUFFER_SIZE);
        for (const auto& r : ranges) {
            char title[50];
            snprintf(title, sizeof(title), "Frame: %u, Range: %u-%u", frame, r.first, r.first + r.second - 1);
            HexDump(title, buffer.data() + r.first, (int)r.second, QLXLogger::INSTANCE.Sequence, 16);
        }
    }
    return 0;
}

// Opens the merge files in command-line order and stops at the first failure. A file with no -r of
// its own gets the whole buffer as its range.
bool openMergeFiles(std::vector<MergeVSEQ>& merges) {
    for (auto& m : merges) {
        m.file = VSEQFile::openVSEQFile(m.filename);
        if (!m.file)
            return false;
        if (m.ranges.empty())
            m.ranges = {{0, BUFFER_SIZE}};
    }
    return true;
}

// Lays the merge file's frame over the frame: later files win, zeros only where copyZero is set.
void mergeFrame(MergeVSEQ& m, uint32_t frame, uint8_t* out, uint8_t* scratch) {
    auto data = m.file->getFrame(frame);
    if (!data)
        return;
    data->readFrame(scratch, BUFFER_SIZE);
    for (const auto& r : m.ranges) {
        for (uint32_t p = r.first; p < r.first + r.second; p++) {
            // A zero in the scratch buffer normally leaves the channel underneath alone; -M makes
            // it overwrite, so 0 over 255 gives 0 with -M and 255 with -m.
            if (scratch[p] || m.copyZero) {
                out[p] = scratch[p];
                // Copied bytes are cleared because the scratch buffer is shared by all merge files
                // and frames; otherwise a channel that a later readFrame() does not write could
                // carry this value into the wrong file or frame.
                scratch[p] = 0;
            }
        }
    }
}

// The input sets the length: merge frames past its last one are not read. A missing input frame
// aborts the copy, unlike a missing merge frame, which mergeFrame() skips.
bool copyFrames(VSEQFile& input, std::vector<MergeVSEQ>& merges, VSEQFile& output) {
    std::vector<uint8_t> frame(BUFFER_SIZE);
    std::vector<uint8_t> scratch(BUFFER_SIZE);
    for (uint32_t i = 0; i < input.seqNumPeriods; i++) {
        auto data = input.getFrame(i);
        if (!data) {
            fprintf(stderr, "Could not read frame %u of %s\n", i, input.seqFilename.c_str());
            return false;
        }
        data->readFrame(frame.data(), BUFFER_SIZE);
        for (auto& m : merges)
            mergeFrame(m, i, frame.data(), scratch.data());
        output.addFrame(i, frame.data());
    }
    return true;
}

int convert(VSEQFile& input, Options& o) {
    if (!openMergeFiles(o.mergeVseqs))
        return 1;
    if (o.outputFilename.empty()) {
        if (!o.verbose) {
            printf("No output file defined!\n");
            printf("Use -v to enable verbose output printing for file information.\n");
        }
        return 0;
    }
    // A sparse file needs version 2, at least one range and no -n. With -n the ranges still limit
    // what is read from the input but are not stored in the output.
    bool sparseOutput = o.vseqMajVersion == 2 && o.sparse && !o.ranges.empty();
    // Sparse output is exempt, since its channels come from ranges that parseRange() has already
    // bounded.
    if (!sparseOutput && input.getMaxChannel() > BUFFER_SIZE) {
        fprintf(stderr, "%s has %u channels, more than the %u this tool handles\n", input.seqFilename.c_str(),
                input.getMaxChannel(), BUFFER_SIZE);
        return 1;
    }
    auto output = VSEQFile::createVSEQFile(o.outputFilename, o.vseqMajVersion, o.compressionType, o.compressionLevel);
    if (!output) {
        printf("Failed to create VSEQ file (returned nullptr)!\n");
        return 1;
    }
    output->enableMinorVersionFeatures((uint8_t)o.vseqMinVersion);
    VSEQFile::ChannelRanges ranges = o.ranges;
    if (ranges.empty())
        ranges = {{0, ALL_CHANNELS}};
    else if (sparseOutput)
        static_cast<V2VSEQFile&>(*output).sparseRanges = o.ranges;
    // The order matters from here on: sparseRanges is already set when the header is initialized
    // and written, and the header goes out before the frames.
    input.prepareRead(ranges, 0);
    output->initializeFromVSEQ(input);
    output->writeHeader();
    bool ok = copyFrames(input, o.mergeVseqs, *output) && output->finalize();
    if (o.outputFilename == MEMORY_FILE)
        printf("size: %d\n", (int)output->memoryBytes.size());
    if (!ok)
        fprintf(stderr, "Failed to write %s\n", o.outputFilename.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (auto status = parseOptions(argc, argv, o))
        return *status;
    if (o.verbose)
        SetLogLevel("debug");
    else
        SetLogFile("stderr", false);

    auto input = VSEQFile::openVSEQFile(o.inputFilename);
    if (!input)
        return 1;
    // With both -j and -d the json wins; merge files and the output name are ignored in either
    // mode.
    if (o.json) {
        printJson(*input);
        return 0;
    }
    if (o.dump)
        return dumpFrames(*input, o.ranges);
    return convert(*input, o);
}
