/*
 * Converts colours between sRGB and OKLab and mixes them in OKLab. of linearises each channel,
 * applies the first matrix and a cube root, and then the second matrix; toColor runs the same
 * steps backwards and clamps the result. White maps to lightness about 1 with a and b near 0, and
 * black maps to all zeros.
 */
#include "app/ui/Oklab.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

// The sRGB curve; for example, 0.5 becomes about 0.214 in linear light.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double toGamma(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

}  // namespace

Oklab Oklab::of(const QColor& color) {
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

QColor Oklab::toColor(double alpha) const {
    const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
    const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
    const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
    // Colours outside the gamut are clipped channel by channel, not mapped back into the gamut.
    const auto channel = [](double linear) { return static_cast<float>(std::clamp(toGamma(linear), 0.0, 1.0)); };
    return QColor::fromRgbF(channel(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
                            channel(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
                            channel(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s),
                            static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

QColor Oklab::mix(const QColor& from, const QColor& to, double fraction) {
    const Oklab x = of(from), y = of(to);
    // The fraction is not limited, so values outside 0 to 1 extrapolate, and toColor then clamps
    // the result. Alpha mixes the same way: a fraction of 0.5 between alphas 1 and 0 gives 0.5.
    const auto step = [fraction](double p, double q) { return p + (q - p) * fraction; };
    return Oklab{step(x.lightness, y.lightness), step(x.a, y.a), step(x.b, y.b)}.toColor(step(from.alphaF(), to.alphaF()));
}

}  // namespace quenly
