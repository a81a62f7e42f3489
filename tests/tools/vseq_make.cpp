// Writes a sample sequence file for the integration tests:
//   vseq_make OUTPUT [--version N] [--minor N] [--compression none|zstd|zlib] [--level N] [--channels N]
//             [--frames N] [--step MS] [--id N] [--seed N] [--constant V] [--sparse FIRST+COUNT]...
//             [--header CODE=TEXT]... [--header-ext CODE=TEXT]... [--header-fill CODE=BYTES]...
// Channel values follow patternByte (tests/vseq/SequenceSamples.h) unless --constant is given.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../vseq/SequenceSamples.h"
#include "log.h"

namespace {

// Only the exact lower-case names zstd and zlib select a compression. Any other text, a
// misspelling included, gives none, so main never refuses a name.
VSEQFile::CompressionType compressionNamed(const std::string& name) {
    if (name == "zstd")
        return VSEQFile::zstd;
    if (name == "zlib")
        return VSEQFile::zlib;
    return VSEQFile::none;
}

// "CODE=TEXT": the text with its 0 terminator; fill: "CODE=N" gives N bytes of letters.
VSEQFile::VariableHeader headerArg(const std::string& arg, bool extended, bool fill) {
    // The code is the first two characters and the value starts at index 3, so the character
    // between them is skipped without being checked. "mf=abc" gives code "mf" and value "abc", and
    // "mf=" gives an empty value.
    std::string code = arg.substr(0, 2);
    std::string value = arg.size() > 3 ? arg.substr(3) : std::string();
    if (!fill)
        return textHeader(code.c_str(), value, extended);
    // The value is a byte count here. Text that is no number reads as 0 and gives an empty header.
    // The letters repeat after 26 bytes, and no terminator is added as there is for text.
    std::vector<uint8_t> data(strtoul(value.c_str(), nullptr, 10));
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)('a' + i % 26);
    return VSEQFile::VariableHeader(code[0], code[1], data, extended);
}

} // namespace

int main(int argc, char** argv) {
    SetLogFile("stderr", false);
    // The letters are only the values getopt_long returns. Its short option string is empty, so
    // "-v" is refused while "--version" works. The all-zero entry must stay last, as it ends the
    // table.
    static const struct option options[] = {
        {"version", required_argument, nullptr, 'v'},
        {"minor", required_argument, nullptr, 'm'},
        {"compression", required_argument, nullptr, 'c'},
        {"level", required_argument, nullptr, 'l'},
        {"channels", required_argument, nullptr, 'n'},
        {"frames", required_argument, nullptr, 'f'},
        {"step", required_argument, nullptr, 's'},
        {"id", required_argument, nullptr, 'i'},
        {"seed", required_argument, nullptr, 'e'},
        {"constant", required_argument, nullptr, 'k'},
        {"sparse", required_argument, nullptr, 'r'},
        {"header", required_argument, nullptr, 'h'},
        {"header-ext", required_argument, nullptr, 'x'},
        {"header-fill", required_argument, nullptr, 'F'},
        {nullptr, 0, nullptr, 0},
    };
    SampleSpec spec;
    int c;
    // optarg is null for an unknown option or a missing argument, hence the test before it becomes
    // a string. Those cases return '?' and end in the default branch.
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        std::string arg = optarg ? optarg : "";
        switch (c) {
        case 'v':
            spec.version = atoi(optarg);
            break;
        case 'm':
            spec.minor = atoi(optarg);
            break;
        case 'c':
            spec.compression = compressionNamed(arg);
            break;
        case 'l':
            spec.level = atoi(optarg);
            break;
        case 'n':
            spec.channels = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 'f':
            spec.frames = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 's':
            spec.stepTime = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 'i':
            spec.sequenceId = strtoull(optarg, nullptr, 10);
            break;
        case 'e':
            spec.seed = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 'k':
            spec.constant = atoi(optarg);
            break;
        case 'r': {
            // strtoul stops at the plus sign, so "100+50" reads as first channel 100 and then,
            // from behind the sign, count 50. Repeated options add ranges in command line order.
            size_t plus = arg.find('+');
            spec.sparse.emplace_back((uint32_t)strtoul(arg.c_str(), nullptr, 10),
                                     (uint32_t)strtoul(arg.c_str() + plus + 1, nullptr, 10));
            break;
        }
        case 'h':
        case 'x':
        case 'F':
            // The three header options share this step and differ only in the two flags taken from
            // the letter, so headers of different kinds keep their command line order.
            spec.headers.push_back(headerArg(arg, c == 'x', c == 'F'));
            break;
        default:
            return 2;
        }
    }
    // After the loop optind is the first argument that is no option. Exactly one must be left, the
    // output path.
    if (optind != argc - 1) {
        fprintf(stderr, "usage: vseq_make OUTPUT [options]\n");
        return 2;
    }
    bool finalized = false;
    // The condition groups as (written && finalized) ? 0 : 1. The && also makes sure finalized is
    // read only after writeSample has had the chance to set it.
    return writeSample(spec, argv[optind], &finalized) && finalized ? 0 : 1;
}
