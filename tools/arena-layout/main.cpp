// arena-layout: writes a generated layout document, or checks layout files with the editor's reader.
#include "generator/layout.h"
#include "generator/layout_document.h"
#include "generator/seed_text.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace {

const char* const kUsage = "Usage: arena-layout [--seed S] [--width W] [--depth D] [--density C] [--wear R]\n"
                           "       arena-layout --check FILE...\n"
                           "       arena-layout --help\n";

const char* const kHelp =
    "Writes the layout document (schema 2 JSON) generated from a seed and four parameters to\n"
    "standard output:\n"
    "  --seed S      0 to 4294967295 (default 20260910)\n"
    "  --width W     arena width in meters, 30 to 80 (default 40)\n"
    "  --depth D     arena depth in meters, 20 to 60 (default 25)\n"
    "  --density C   cover density, 0 to 1 (default 0.82)\n"
    "  --wear R      surface wear, 0 to 1 (default 0.35)\n"
    "With --check, reads each FILE as the editor opens a layout file and prints \"FILE: OK\" or\n"
    "\"FILE: \" followed by the reason it was refused; exits 1 when any file was refused.\n";

// Bad command lines exit with 2, apart from 1, which means a refused file or a failed write.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// True only when every byte was written and the flush succeeded, so a full or closed standard
// output gives exit status 1 rather than a silently cut-short document.
bool writeAll(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// A whole number in the "C" notation whatever the locale; trailing characters make it invalid.
std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    // std::from_chars ignores the locale, so "0.82" parses the same everywhere; it takes no
    // leading whitespace.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end-pointer test rejects trailing text: "0.5x" parses 0.5 but stops at 'x', so the
    // result is nullopt.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Each file's line is written as soon as it is read, in argument order. A failed write ends the
// run at once with 1. Otherwise the status becomes 1 if any file was refused and is 0 when all
// were OK.
int check(int count, char** files) {
    int status = 0;
    std::string out;
    for (int i = 0; i < count; ++i) {
        const arena::LayoutRead read = arena::readLayoutFile(files[i]);
        out = files[i];
        out += ": ";
        out += read.ok() ? "OK" : read.error;
        out += '\n';
        if (!read.ok()) {
            status = 1;
        }
        if (!writeAll(stdout, out)) {
            return 1;
        }
    }
    return status;
}

} // namespace

// Options are handled left to right. --help and --check act at once, so everything after --check
// is a file name, while options before it are still parsed and can still fail.
int main(int argc, char** argv) {
    arena::Params params;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            return writeAll(stdout, std::string(kUsage) + "\n" + kHelp) ? 0 : 1;
        }
        if (option == "--check") {
            return i + 1 < argc ? check(argc - i - 1, argv + i + 1) : usage();
        }
        // Picks which Params member the value goes into. --seed has no entry here, because its
        // text goes through parseSeedText rather than parseNumber.
        double* field = option == "--width"     ? &params.width
                        : option == "--depth"   ? &params.depth
                        : option == "--density" ? &params.density
                        : option == "--wear"    ? &params.wear
                                                : nullptr;
        if (field == nullptr && option != "--seed") {
            std::fprintf(stderr, "arena-layout: unknown option %s\n", argv[i]);
            return usage();
        }
        // Checked before the index moves on, so an option given last without a value gets a
        // message instead of reading past argv.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "arena-layout: %s needs a value\n", argv[i]);
            return usage();
        }
        const std::string_view value = argv[++i];
        if (field == nullptr) {
            const auto seed = arena::parseSeedText(value);
            if (!seed) {
                std::fprintf(stderr, "%s\n", arena::kSeedMessage);
                return 2;
            }
            params.seed = *seed;
        } else if (const auto number = parseNumber(value)) {
            *field = *number;
        } else {
            // i has already moved to the value, so argv[i - 1] is the option's name.
            std::fprintf(stderr, "arena-layout: %s must be a number, not \"%s\"\n", argv[i - 1], argv[i]);
            return 2;
        }
    }
    std::string document;
    // Any std::exception from build is reported with status 2, and nothing reaches standard
    // output.
    try {
        document = arena::build(params);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    // The document is written only once it is built in full.
    return writeAll(stdout, document) ? 0 : 1;
}
