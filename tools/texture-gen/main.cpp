// Procedural, tileable material maps for resources/materials.
//
// Every map is a function of its pixel coordinate on a torus: lattice noise wraps at whole
// periods and stamped features (pores, flecks, scratches) wrap around the edges, so each image
// repeats seamlessly. All randomness comes from an integer hash of fixed seeds, so the output is
// the same on every run.

#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Side of every material map in pixels; Field and all the pixel loops assume N × N.
constexpr int N = 512;
constexpr double pi = 3.14159265358979323846;

// Mixes the coordinates and the seed into 32 bits. Equal inputs always give an equal value, which
// makes every map repeatable.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double unit(std::uint32_t h) {
    // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1).
    return (h >> 8) * (1.0 / 16777216.0);
}

// Sequential deterministic draws for stamped features.
struct Draw {
    // Each seed gives its own fixed sequence. `n` counts the draws, so the order of the range()
    // calls decides which value each feature gets.
    std::uint32_t seed;
    std::uint32_t n = 0;
    double next() { return unit(hash(n++, 0x5151u, seed)); }
    double range(double a, double b) { return a + (b - a) * next(); }
};

double fade(double t) {
    // Smootherstep 6t^5 - 15t^4 + 10t^3 is 0 at t = 0 and 1 at t = 1, with zero first and second
    // derivatives at both ends, so lattice cells join without creases.
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// Value noise on a px × py lattice covering the unit square, wrapping at its edges.
double lattice(double u, double v, int px, int py, std::uint32_t seed) {
    // Scaling puts cell corners on integers; e.g. u = 0.3 with px = 4 gives x = 1.2, which is cell
    // 1 at fraction 0.2 before fading.
    double x = u * px, y = v * py;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = fade(x - x0), fy = fade(y - y0);
    auto at = [&](int ix, int iy) {
        // The double modulo wraps negative and past-the-end indices into 0..px-1, so corner px
        // reuses corner 0 and the noise tiles; e.g. ix = 4 with px = 4 becomes 0.
        auto wx = static_cast<std::uint32_t>(((ix % px) + px) % px);
        auto wy = static_cast<std::uint32_t>(((iy % py) + py) % py);
        return unit(hash(wx, wy, seed)) * 2.0 - 1.0;
    };
    double a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    double b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return a + (b - a) * fy;
}

// Fractal sum, roughly in [-1, 1].
double fbm(double u, double v, int px, int py, int octaves, std::uint32_t seed, double gain = 0.5) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave doubles both lattice sizes, so whole periods still fit the unit square and
        // the sum still wraps; the seed moves by 101 per octave.
        sum += amp * lattice(u, v, px << o, py << o, seed + static_cast<std::uint32_t>(o) * 101u);
        norm += amp;
        amp *= gain;
    }
    // Dividing by the sum of the amplitudes keeps the result within a single octave's range; e.g.
    // gain 0.5 over 3 octaves weights 1, 0.5 and 0.25, then divides by 1.75.
    return sum / norm;
}

struct Field {
    // N × N heights, row-major, all zero at the start.
    std::vector<double> v = std::vector<double>(N * N, 0.0);
    double& at(int x, int y) {
        // Both coordinates wrap modulo N, so a read or write past any edge lands on the opposite
        // side; e.g. at(-1, 0) is at(N - 1, 0).
        return v[static_cast<std::size_t>(((y % N + N) % N) * N + ((x % N + N) % N))];
    }
    double at(int x, int y) const {
        return v[static_cast<std::size_t>(((y % N + N) % N) * N + ((x % N + N) % N))];
    }
};

template <typename F>
Field field(F f) {
    Field out;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            out.at(x, y) = f((x + 0.5) / N, (y + 0.5) / N);
    return out;
}

// Adds a soft round dab of the given depth at (cx, cy) pixels, wrapping.
void dab(Field& f, double cx, double cy, double radius, double depth) {
    // The square reaches one pixel past the radius, so every pixel centre inside the circle is
    // visited.
    int r = static_cast<int>(std::ceil(radius)) + 1;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            int x = static_cast<int>(std::floor(cx)) + dx, y = static_cast<int>(std::floor(cy)) + dy;
            // Distance from the pixel centre is divided by the radius; the dab falls off as 1 - d²
            // to zero at the rim, and a negative depth makes a pit.
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
            if (d < 1.0)
                f.at(x, y) += depth * (1.0 - d * d);
        }
}

// A thin straight scratch from (x0, y0) along angle a, wrapping.
void scratch(Field& f, double x0, double y0, double length, double angle, double depth) {
    // Half-pixel steps: a length of 40 gives 80 steps and 81 samples, with t running from 0 to 40.
    int steps = static_cast<int>(length * 2);
    for (int i = 0; i <= steps; ++i) {
        double t = i / 2.0;
        int x = static_cast<int>(std::floor(x0 + std::cos(angle) * t));
        int y = static_cast<int>(std::floor(y0 + std::sin(angle) * t));
        // The sine is 0 at both ends and 1 in the middle; max(1, steps) keeps the divisor non-zero
        // for lengths under 0.5.
        double fadeEnds = std::sin(pi * i / std::max(1, steps));
        f.at(x, y) += depth * fadeEnds;
    }
}

struct Rgb {
    double r, g, b;
};

Rgb hex(std::uint32_t c) {
    // Splits 0xRRGGBB into three channels in [0, 1].
    return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0};
}

int byte(double v) {
    // Rounds to the nearest of 0..255 and clamps, so scaled values outside [0, 1] saturate rather
    // than wrap.
    return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

bool save(const QImage& image, const std::string& dir, const std::string& name) {
    QImageWriter writer(QString::fromStdString(dir + "/" + name), "png");
    writer.setQuality(0); // strongest compression
    if (!writer.write(image)) {
        std::fprintf(stderr, "texture-gen: cannot write %s: %s\n", name.c_str(),
                     writer.errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

// One material: a height field (for the normal map), a colour per pixel and a roughness per pixel.
struct Recipe {
    std::string name;
    // Called once per write(); colour and roughness receive the finished field and may read any of
    // its pixels.
    std::function<Field()> height;
    double bump; // height units to normal slope
    std::function<Rgb(int, int, const Field&)> colour;
    std::function<double(int, int, const Field&)> roughness;
};

bool write(const Recipe& r, const std::string& dir) {
    // The height is computed first because colour, roughness and the normal all read it.
    Field h = r.height();
    QImage base(N, N, QImage::Format_RGB888), rough(N, N, QImage::Format_Grayscale8),
        normal(N, N, QImage::Format_RGB888);
    for (int y = 0; y < N; ++y) {
        auto* b = base.scanLine(y);
        auto* g = rough.scanLine(y);
        auto* n = normal.scanLine(y);
        for (int x = 0; x < N; ++x) {
            Rgb c = r.colour(x, y, h);
            b[3 * x] = static_cast<uchar>(byte(c.r));
            b[3 * x + 1] = static_cast<uchar>(byte(c.g));
            b[3 * x + 2] = static_cast<uchar>(byte(c.b));
            g[x] = static_cast<uchar>(byte(r.roughness(x, y, h)));
            // Tangent space, +y up the image (OpenGL convention); image rows run downwards.
            double sx = (h.at(x + 1, y) - h.at(x - 1, y)) * 0.5 * r.bump;
            // Row y - 1 lies above in the image, so the difference is taken the other way round
            // from x to make +y point up.
            double sy = (h.at(x, y - 1) - h.at(x, y + 1)) * 0.5 * r.bump;
            // The normal (-sx, -sy, 1) is normalised, then mapped from [-1, 1] to [0, 1]; a flat
            // spot encodes as bytes 128, 128, 255.
            double len = std::sqrt(sx * sx + sy * sy + 1.0);
            n[3 * x] = static_cast<uchar>(byte((-sx / len) * 0.5 + 0.5));
            n[3 * x + 1] = static_cast<uchar>(byte((-sy / len) * 0.5 + 0.5));
            n[3 * x + 2] = static_cast<uchar>(byte((1.0 / len) * 0.5 + 0.5));
        }
    }
    // && stops at the first failed save; save() has already printed the error.
    return save(base, dir, r.name + "_basecolor.png") && save(rough, dir, r.name + "_roughness.png") &&
           save(normal, dir, r.name + "_normal.png");
}

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(Rgb a, double k) {
    return {a.r * k, a.g * k, a.b * k};
}

// Brushed steel: streaks along x, a faint mill-scale cloud, a few scratches.
Recipe steel() {
    return {"steel",
            [] {
                Field f = field([](double u, double v) {
                    // Lattice periods of 2 across and 160 down give streaks long in x and narrow
                    // in y; the second term adds a fine grain.
                    return 0.55 * fbm(u, v, 2, 160, 3, 11) + 0.25 * fbm(u, v, 4, 512, 1, 12);
                });
                Draw d{13};
                for (int i = 0; i < 60; ++i)
                    scratch(f, d.range(0, N), d.range(0, N), d.range(20, 90),
                            d.range(-0.4, 0.4) + (i % 5 == 0 ? 1.2 : 0), -0.8);
                return f;
            },
            1.2,
            [](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                double cloud = fbm(u, v, 3, 3, 4, 14);
                // A brightness factor near 1, moved by the height and a broad cloud, scales the
                // base colour.
                double k = 1.0 + 0.10 * h.at(x, y) + 0.08 * cloud;
                return scale(hex(0x3E4A52), k);
            },
            [](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                return 0.40 + 0.06 * h.at(x, y) + 0.08 * fbm(u, v, 4, 4, 3, 15);
            }};
}

// Gelcoat over woven glass: nearly flat colour, a soft cloud, a faint weave and sparse pinholes.
Recipe fiberglass(const std::string& name, std::uint32_t colour, std::uint32_t seed) {
    return {"fiberglass_" + name,
            [seed] {
                Field f = field([seed](double u, double v) {
                    // 64 whole sine periods across the image, so the weave wraps as well.
                    double weave = std::sin(2 * pi * 64 * u) * std::sin(2 * pi * 64 * v);
                    return 0.12 * weave + 0.35 * fbm(u, v, 8, 8, 4, seed);
                });
                // The draws use seed + 7, apart from the seed, seed + 1 and seed + 2 used by the
                // noise terms.
                Draw d{seed + 7};
                // Forty pits of radius 0.8 to 1.6 pixels, then twelve shallow scratches at any
                // angle, all from one Draw sequence.
                for (int i = 0; i < 40; ++i)
                    dab(f, d.range(0, N), d.range(0, N), d.range(0.8, 1.6), -0.9);
                for (int i = 0; i < 12; ++i)
                    scratch(f, d.range(0, N), d.range(0, N), d.range(15, 60), d.range(0, 2 * pi), -0.5);
                return f;
            },
            0.9,
            [colour, seed](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                double cloud = fbm(u, v, 3, 3, 5, seed + 1);
                double k = 1.0 + 0.07 * cloud + 0.03 * h.at(x, y);
                return scale(hex(colour), k);
            },
            [seed](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                // Roughness falls where the height is raised and rises in pits.
                return 0.46 + 0.10 * fbm(u, v, 5, 5, 4, seed + 2) - 0.05 * h.at(x, y);
            }};
}

// Power-floated concrete: broad trowel clouds, aggregate specks and small pores.
Recipe concrete() {
    return {"concrete",
            [] {
                Field f = field([](double u, double v) { return 0.3 * fbm(u, v, 16, 16, 4, 21); });
                Draw d{22};
                for (int i = 0; i < 900; ++i) {
                    double r = d.range(0.7, 2.6);
                    // 900 pores of radius 0.7 to 2.6 pixels; the depth is negated, so every one is
                    // a pit.
                    dab(f, d.range(0, N), d.range(0, N), r, -d.range(0.6, 1.4));
                }
                return f;
            },
            1.0,
            [](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                double cloud = fbm(u, v, 2, 2, 6, 23);
                double speck = fbm(u, v, 128, 128, 2, 24);
                Rgb c = mix(hex(0x4A5455), hex(0x5A6263), 0.5 + 0.5 * cloud);
                // min(0, h) darkens only the pits, leaving raised areas to the speck noise.
                double k = 1.0 + 0.08 * speck + 0.28 * std::min(0.0, h.at(x, y));
                return scale(c, k);
            },
            [](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                // Subtracting a negative height raises the roughness inside pores.
                return 0.80 + 0.08 * fbm(u, v, 4, 4, 4, 25) - 0.06 * std::min(0.0, h.at(x, y));
            }};
}

// Powder coat: orange-peel texture, very even colour.
Recipe coated() {
    // A 48-cell lattice with three octaves gives fine bumps; its bump of 1.6 is the largest among
    // the recipes.
    return {"coated", [] { return field([](double u, double v) { return 0.5 * fbm(u, v, 48, 48, 3, 31); }); },
            1.6,
            [](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                return scale(hex(0x212D32), 1.0 + 0.05 * fbm(u, v, 4, 4, 3, 32) + 0.03 * h.at(x, y));
            },
            [](int x, int y, const Field& h) {
                double u = (x + 0.5) / N, v = (y + 0.5) / N;
                return 0.62 + 0.05 * fbm(u, v, 6, 6, 3, 33) + 0.04 * h.at(x, y);
            }};
}

// Recycled rubber: dark crumb with sparse coloured granules.
Recipe rubber() {
    // The granule field is made on the first call and kept for the rest of the run; the lambdas
    // below read it without capturing it because it is static.
    static Field flecks;
    static bool made = false;
    if (!made) {
        Draw d{41};
        for (int i = 0; i < 1400; ++i)
            dab(flecks, d.range(0, N), d.range(0, N), d.range(1.0, 2.4), 1.0);
        made = true;
    }
    return {"rubber",
            [] {
                Field f = field([](double u, double v) { return 0.6 * fbm(u, v, 96, 96, 2, 42); });
                // Both fields use the same row-major N × N layout, so index i is the same pixel in
                // each; overlapping granules are capped at 1.
                for (std::size_t i = 0; i < f.v.size(); ++i)
                    f.v[i] += 0.4 * std::min(1.0, flecks.v[i]);
                return f;
            },
            1.4,
            [](int x, int y, const Field& h) {
                double fl = std::min(1.0, flecks.at(x, y));
                Rgb c = scale(hex(0x1A2328), 1.0 + 0.12 * h.at(x, y));
                Rgb fleck =
                    (hash(static_cast<std::uint32_t>(x / 3), static_cast<std::uint32_t>(y / 3), 43) & 1)
                        ? hex(0x3F4B52)
                        : hex(0x2C4A5A);
                // Only granule pixels blend toward the tint, by at most 55 %.
                return mix(c, fleck, 0.55 * fl);
            },
            [](int x, int y, const Field& h) {
                return 0.88 + 0.05 * h.at(x, y) - 0.05 * std::min(1.0, flecks.at(x, y));
            }};
}

// An equirectangular view from the middle of a dim hall: rows of warm luminaires overhead, a
// cool clerestory band round the walls, concrete below. Longitude wraps.
QImage reflection() {
    const int w = 1024, h = 512;
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        // Latitude runs from near +π/2 at the top row to near -π/2 at the bottom.
        double lat = (0.5 - (y + 0.5) / h) * pi; // +pi/2 straight up
        auto* line = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            double lon = (x + 0.5) / w * 2 * pi;
            // The fbm periods along u are whole numbers, so the noise meets itself at the
            // longitude seam.
            double u = (x + 0.5) / w, v = (y + 0.5) / h;
            Rgb c;
            // Bands by latitude: roof above 0.42 rad, clerestory from 0.25 to 0.42, walls down to
            // -0.05, floor below that.
            if (lat > 0.42) {
                // Roof: dark, with luminaire strips running along one axis.
                double dx = std::cos(lon) / std::tan(lat), dz = std::sin(lon) / std::tan(lat);
                // Strips are 0.1 wide in x, repeating every 1.2 and offset by 0.6, and 1.2 long in
                // z, repeating every 1.6.
                bool strip = std::fabs(std::remainder(dx + 0.6, 1.2)) < 0.05 &&
                             std::fabs(std::remainder(dz, 1.6)) < 0.6;
                c = scale(hex(0x1C2427), 1.0 + 0.1 * fbm(u, v, 8, 4, 3, 51));
                if (strip)
                    c = hex(0xFFE8C8);
            } else if (lat > 0.25) {
                // Twelve bays around the horizon, each lit across two thirds of its width.
                bool band = std::fabs(std::remainder(lon * 12 / (2 * pi), 1.0)) < 0.33;
                c = band ? hex(0x7C93A4) : hex(0x2A3438);
            } else if (lat > -0.05) {
                c = scale(hex(0x3A4446), 1.0 + 0.12 * fbm(u, v, 16, 4, 3, 52));
            } else {
                // The floor brightens from the horizon downward and reaches the lighter colour at
                // lat = -0.45.
                double t = std::min(1.0, (-lat - 0.05) * 2.5);
                c = mix(hex(0x2E3638), hex(0x4B5455), t);
            }
            line[3 * x] = static_cast<uchar>(byte(c.r));
            line[3 * x + 1] = static_cast<uchar>(byte(c.g));
            line[3 * x + 2] = static_cast<uchar>(byte(c.b));
        }
    }
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks wrong arguments and 1 a failed write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: texture-gen OUTPUT-FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];
    // Each recipe's name becomes the file prefix; the three fiberglass variants differ only in
    // colour and seed.
    std::vector<Recipe> recipes = {steel(),
                                   fiberglass("sand", 0xB2A487, 101),
                                   fiberglass("graphite", 0x46565A, 201),
                                   fiberglass("blue", 0x366A84, 301),
                                   concrete(),
                                   coated(),
                                   rubber()};
    // Stops at the first recipe that fails to save.
    for (const auto& r : recipes)
        if (!write(r, dir))
            return 1;
    // The reflection is written last, at 1024 × 512 rather than N × N.
    return save(reflection(), dir, "interior_reflection.png") ? 0 : 1;
}
