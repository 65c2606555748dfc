/*
 * Draws a fixed logo as raw RGB bytes: a rounded square with a vertical blue gradient on white,
 * holding a white snowflake and a white thermometer with a red column. Each pixel averages a 4×4
 * grid of point samples, and pixels are stored row by row with three bytes each. The picture is
 * rendered once and cached. Every call returns that cached vector.
 */
#include "report/Logo.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm {
namespace {

struct TVec {
    double x, y;
};

double length(TVec v) {
    return std::hypot(v.x, v.y);
}

// Distance from p to the segment a-b.
double segment_distance(TVec p, TVec a, TVec b) {
    const TVec ab{b.x - a.x, b.y - a.y};
    const TVec ap{p.x - a.x, p.y - a.y};
    // t is the projection of p onto a-b, clamped to the segment. Example: p (5,5), a (0,0), b
    // (10,0) gives t 0.5 and distance 5.
    const double t = std::clamp((ap.x * ab.x + ap.y * ab.y) / (ab.x * ab.x + ab.y * ab.y), 0.0, 1.0);
    return length({ap.x - t * ab.x, ap.y - t * ab.y});
}

// Signed distance to a rounded rectangle centred at c.
double rounded_box(TVec p, TVec c, TVec half, double radius) {
    const TVec q{std::abs(p.x - c.x) - half.x + radius, std::abs(p.y - c.y) - half.y + radius};
    // The result is negative inside. At the logo's centre, q is (-31,-32.5), so the value is 0 +
    // -31 - 12 = -43, the distance to the nearest side.
    return length({std::max(q.x, 0.0), std::max(q.y, 0.0)}) + std::min(std::max(q.x, q.y), 0.0) - radius;
}

struct TRgbColour {
    double r, g, b;
};

TRgbColour mix(TRgbColour a, TRgbColour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour of one sample point of the logo.
TRgbColour sample(TVec p) {
    constexpr double kPi = 3.14159265358979323846;
    const TRgbColour white{255, 255, 255};
    const TRgbColour top{38, 140, 196};
    const TRgbColour bottom{18, 62, 128};
    const TVec centre{45, 46.5};

    if (rounded_box(p, centre, {43, 44.5}, 12) > 0)
        return white;
    // The colour runs from top to bottom by y over the whole logo height, clamped for samples past
    // the edge.
    TRgbColour colour = mix(top, bottom, std::clamp(p.y / kLogoHeight, 0.0, 1.0));

    // Snowflake: six arms with two pairs of branches each.
    const TVec flake{40, 42};
    double d = 1e9;
    for (int arm = 0; arm < 6; ++arm) {
        // The y axis points down, so arm 0, at -π/2, points straight up. The others follow every
        // 60 degrees.
        const double a = arm * kPi / 3 - kPi / 2;
        const TVec dir{std::cos(a), std::sin(a)};
        const TVec tip{flake.x + 28 * dir.x, flake.y + 28 * dir.y};
        d = std::min(d, segment_distance(p, flake, tip));
        for (double at : {12.0, 20.0}) {
            const TVec base{flake.x + at * dir.x, flake.y + at * dir.y};
            // The inner branches, 12 out, reach 8. The outer ones, 20 out, reach 6. Each pair
            // leaves the arm at plus and minus 45 degrees.
            const double reach = at == 12.0 ? 8.0 : 6.0;
            for (double side : {-1.0, 1.0}) {
                const double b = a + side * kPi / 4;
                d = std::min(d, segment_distance(
                                    p, base, {base.x + reach * std::cos(b), base.y + reach * std::sin(b)}));
            }
        }
    }
    // Any point within 2.4 of any stroke is white, which draws lines about 4.8 wide.
    if (d < 2.4)
        colour = white;

    // Thermometer at the lower right: a white tube and bulb holding a red column.
    const TVec bulb{70, 76};
    const double tube = segment_distance(p, {70, 48}, {70, 72});
    const double bulb_distance = length({p.x - bulb.x, p.y - bulb.y});
    // The order matters. The white thermometer covers the snowflake, and the red drawn next leaves
    // a white rim about 2.6 wide.
    if (tube < 5.2 || bulb_distance < 8.2)
        colour = white;
    if (segment_distance(p, {70, 56}, {70, 72}) < 2.4 || bulb_distance < 5.6)
        colour = {214, 40, 40};
    return colour;
}

std::vector<uint8_t> render_logo() {
    constexpr int kSamples = 4; // per axis, so edges are smooth
    std::vector<uint8_t> rgb;
    rgb.reserve(std::size_t(kLogoWidth) * kLogoHeight * 3);
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            TRgbColour sum{0, 0, 0};
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // The sample offsets within the pixel are 0.125, 0.375, 0.625 and 0.875 on
                    // each axis.
                    const TRgbColour c = sample({x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples});
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            constexpr double n = kSamples * kSamples;
            // This is the mean of the 16 samples, rounded. Means of colours in 0–255 stay in that
            // range.
            rgb.push_back(uint8_t(std::lround(sum.r / n)));
            rgb.push_back(uint8_t(std::lround(sum.g / n)));
            rgb.push_back(uint8_t(std::lround(sum.b / n)));
        }
    }
    return rgb;
}

} // namespace

std::vector<uint8_t> report_logo_rgb() {
    // Drawn once: every report carries the same picture.
    static const std::vector<uint8_t> logo = render_logo();
    return logo;
}

} // namespace qm
