/*
 * Checks an exported runtime scene from its files alone. readRuntimeScene builds a Reader, which
 * parses scene.json and then streams scene.bin against the vertex count the description declared,
 * but only if the description could be read. Each problem found is appended as one line to the
 * RuntimeCheck's problems, and reading carries on where later checks still make sense. When they
 * would not, readDescription returns false and scene.bin is never opened. Batches are read in
 * order, each one passing on the vertex the next must start at, and each texture path is checked
 * and measured with pngSize on its first appearance.
 */
#include "runtime_reader.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

namespace arena::test {

namespace {

// Bytes per vertex in scene.bin: eight 4-byte floats, three for position, three for normal and two
// for uv.
constexpr std::uint64_t kStride = 32;

// Builds the value from bytes taken in little-endian order whatever the host's byte order; p must
// point at four readable bytes.
float littleEndianFloat(const unsigned char* p) {
    const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
    return std::bit_cast<float>(bits);
}

// Accepts a non-negative integer whether the library stored it as signed or unsigned. A float such
// as 3.0 fails, and a negative value fails too, so get<std::uint64_t> is never asked to convert
// one.
bool isUnsigned(const nlohmann::json& j) {
    return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

// Empty unless j is an array of exactly four finite numbers; integers are accepted and widened to
// double.
std::optional<std::array<double, 4>> fourNumbers(const nlohmann::json& j) {
    if (!j.is_array() || j.size() != 4)
        return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        if (!j[k].is_number() || !std::isfinite(j[k].get<double>()))
            return std::nullopt;
        out[k] = j[k].get<double>();
    }
    return out;
}

class Reader {
public:
    Reader(std::filesystem::path folder, bool keep)
        : folder_(std::move(folder))
        , keep_(keep) {}

    RuntimeCheck run() {
        if (readDescription())
            readVertices();
        // check_ is moved out, so each Reader is good for one run.
        return std::move(check_);
    }

private:
    void problem(std::string text) { check_.problems.push_back(std::move(text)); }

    // Returns false only when scene.bin cannot be checked meaningfully: the file is missing or
    // unparsable, the key set is wrong, or vertices or batches are unusable.
    bool readDescription() {
        std::ifstream in(folder_ / "scene.json", std::ios::binary);
        if (!in) {
            problem("scene.json is missing");
            return false;
        }
        // The raw text stays in the result even when it fails to parse.
        std::string& text = check_.scene.jsonText;
        text.assign(std::istreambuf_iterator<char>(in), {});
        // With no callback and exceptions off, malformed text yields a discarded value instead of
        // throwing.
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            problem("scene.json is not a JSON object");
            return false;
        }
        // The library's own compact dump is the form the files promise: one line, sorted keys,
        // shortest round-trip numbers, no final line break.
        if (j.dump() != text)
            problem("scene.json is not one compact line with sorted keys");
        // A size of 4 together with the four contains checks means no other key can be present.
        if (j.size() != 4 || !j.contains("batches") || !j.contains("map") || !j.contains("stride") ||
            !j.contains("vertices")) {
            problem("scene.json must hold exactly batches, map, stride and vertices");
            return false;
        }
        if (j["map"] != "arena-20260910-v3")
            problem("map is not arena-20260910-v3");
        if (!j["stride"].is_number_integer() || j["stride"].get<std::int64_t>() != std::int64_t(kStride))
            problem("stride is not the integer 32");
        if (!isUnsigned(j["vertices"])) {
            problem("vertices is not an unsigned integer");
            return false;
        }
        check_.scene.vertexCount = j["vertices"].get<std::uint64_t>();
        const auto& batches = j["batches"];
        // Null batches fit only zero vertices. Returning true still lets scene.bin be checked, and
        // it must then be empty.
        check_.scene.batchesNull = batches.is_null();
        if (batches.is_null()) {
            if (check_.scene.vertexCount != 0)
                problem("batches is null but there are vertices");
            return true;
        }
        if (!batches.is_array() || batches.empty()) {
            problem("batches is neither null nor a non-empty array");
            return false;
        }
        // next is the vertex the following batch must start at. For example, batches {first 0,
        // count 3} and {first 3, count 6} leave next at 9, which must equal vertices.
        std::uint64_t next = 0;
        for (const auto& b : batches)
            if (!readBatch(b, next))
                return false;
        if (next != check_.scene.vertexCount)
            problem("the batches cover " + std::to_string(next) + " vertices, not " +
                    std::to_string(check_.scene.vertexCount));
        return true;
    }

    // Returns false only for a wrong key set or a mistyped first, count, texture or normal, and
    // that stops the remaining batches from being read.
    bool readBatch(const nlohmann::json& b, std::uint64_t& next) {
        static const std::set<std::string> keys = {"color", "count",  "emission",
                                                   "first", "normal", "texture"};
        // A batch that is not an object leaves present empty, so it fails the comparison below.
        std::set<std::string> present;
        if (b.is_object())
            for (const auto& [key, value] : b.items())
                present.insert(key);
        if (present != keys) {
            problem("a batch does not hold exactly color, count, emission, first, normal and texture");
            return false;
        }
        RuntimeBatch batch;
        if (!isUnsigned(b["first"]) || !isUnsigned(b["count"]) || !b["texture"].is_string() ||
            !b["normal"].is_string()) {
            problem("a batch has a mistyped member");
            return false;
        }
        batch.first = b["first"].get<std::uint64_t>();
        batch.count = b["count"].get<std::uint64_t>();
        batch.texture = b["texture"].get<std::string>();
        batch.normal = b["normal"].get<std::string>();
        // batches.size() is this batch's index because it is pushed only at the end. A bad colour
        // or emission is recorded, but the batch is kept with zeros so the later checks still run.
        const auto color = fourNumbers(b["color"]), emission = fourNumbers(b["emission"]);
        if (!color || !emission)
            problem("batch " + std::to_string(check_.scene.batches.size()) +
                    " has a colour or emission that is not four finite numbers");
        else
            batch.color = *color, batch.emission = *emission;
        if (batch.first != next)
            problem("batch " + std::to_string(check_.scene.batches.size()) + " starts at " +
                    std::to_string(batch.first) + ", not at " + std::to_string(next));
        if (batch.count % 3)
            problem("batch " + std::to_string(check_.scene.batches.size()) +
                    " is no whole number of triangles");
        // next follows this batch's own first even when that was wrong, so one misplaced batch is
        // reported once rather than again for every batch after it.
        next = batch.first + batch.count;
        checkTexture(batch.texture);
        checkTexture(batch.normal);
        check_.scene.batches.push_back(std::move(batch));
        return true;
    }

    // Paths are numbered in order of first use, so the next new path must be the next number.
    void checkTexture(const std::string& path) {
        // An empty path means no texture. A path already in textures was checked at its first use.
        if (path.empty() || check_.scene.textures.count(path))
            return;
        // textures.size() counts the distinct paths seen so far, so the first new path must be
        // textures/0.png and the second textures/1.png.
        const std::string expected = "textures/" + std::to_string(check_.scene.textures.size()) + ".png";
        if (path != expected)
            problem("texture " + path + " should be " + expected);
        const auto size = pngSize(folder_ / path);
        if (!size || size->width == 0 || size->height == 0)
            problem("texture " + path + " is not a readable PNG");
        // A misnamed or unreadable path is still recorded, with a zero size, so later uses are not
        // reported again and the numbering still advances.
        check_.scene.textures[path] = size.value_or(PngSize{});
    }

    void readVertices() {
        const auto path = folder_ / "scene.bin";
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error) {
            problem("scene.bin is missing");
            return;
        }
        // Checked before any read, so a truncated or padded file is reported once: 1000 declared
        // vertices need exactly 32000 bytes.
        if (size != kStride * check_.scene.vertexCount) {
            problem("scene.bin holds " + std::to_string(size) + " bytes, not 32 × " +
                    std::to_string(check_.scene.vertexCount));
            return;
        }
        std::ifstream in(path, std::ios::binary);
        // Reads at most 4096 vertices at a time, so memory grows with the file only when vertices
        // are kept.
        std::vector<unsigned char> chunk(kStride * 4096);
        std::uint64_t index = 0, bad = 0;
        while (index < check_.scene.vertexCount) {
            const std::uint64_t n = std::min<std::uint64_t>(4096, check_.scene.vertexCount - index);
            if (!in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(n * kStride))) {
                problem("scene.bin could not be read");
                return;
            }
            for (std::uint64_t k = 0; k < n; ++k, ++index) {
                RuntimeVertex v;
                const unsigned char* p = chunk.data() + k * kStride;
                float f[8];
                for (int c = 0; c < 8; ++c)
                    f[c] = littleEndianFloat(p + 4 * c);
                v.position = {f[0], f[1], f[2]};
                v.normal = {f[3], f[4], f[5]};
                v.uv = {f[6], f[7]};
                bool sound = true;
                for (float x : f)
                    sound = sound && std::isfinite(x);
                const double length =
                    std::sqrt(double(f[3]) * f[3] + double(f[4]) * f[4] + double(f[5]) * f[5]);
                const bool zero = f[3] == 0 && f[4] == 0 && f[5] == 0;
                // A normal must be all zeros or within 1e-4 of unit length. The length is summed
                // in double.
                sound = sound && (zero || std::abs(length - 1) < 1e-4);
                // Only the first five bad vertices add problem lines; bad keeps counting past
                // that.
                if (!sound && bad++ < 5)
                    problem("vertex " + std::to_string(index) +
                            " has a non-finite value or a normal of length " + std::to_string(length));
                // Kept vertices include the bad ones.
                if (keep_)
                    check_.scene.vertices.push_back(v);
            }
        }
    }

    std::filesystem::path folder_;
    bool keep_;
    RuntimeCheck check_;
};

} // namespace

RuntimeCheck readRuntimeScene(const std::filesystem::path& folder, bool keepVertices) {
    return Reader(folder, keepVertices).run();
}

std::optional<PngSize> pngSize(const std::filesystem::path& file) {
    // Needs the first 24 bytes: the 8-byte signature, the first chunk's length and type, then
    // width and height as big-endian 32-bit values at offsets 16 and 20. A shorter file gives
    // none.
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return std::nullopt;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Only the four letters of "IHDR" are compared; its terminator is not.
    if (!std::equal(signature, signature + 8, head) || !std::equal(head + 12, head + 16, "IHDR"))
        return std::nullopt;
    auto bigEndian = [&](int at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
               std::uint32_t(head[at + 2]) << 8 | std::uint32_t(head[at + 3]);
    };
    return PngSize{bigEndian(16), bigEndian(20)};
}

} // namespace arena::test
