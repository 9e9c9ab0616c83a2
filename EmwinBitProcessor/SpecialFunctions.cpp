#include "EmwinBitProcessor/SpecialFunctions.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr int kMaxSteps = 100;
constexpr double kEpsilon = 1e-10;
} // namespace

double LnGamma(double x)
{
    static constexpr double kCoefficients[6] = {76.18009172947146,    -86.50532032941677,
                                                24.01409824083091,    -1.231739572450155,
                                                0.001208650973866179, -5.395239384953e-6};
    double t = x + 5.5;
    t = t - (x + 0.5) * std::log(t);
    double s = 1.000000000190015;
    double y = x;
    for (double c : kCoefficients)
    {
        y = y + 1.0;
        s = s + c / y;
    }
    return std::log(2.5066282746310005 * s / x) - t;
}

double Gamma(double x)
{
    return std::exp(LnGamma(x));
}

double IncompleteGamma(double a, double x)
{
    if (x < a + 1.0)
    {
        // The stopping test compares the new term with the sum before it,
        // and the term that passes the test is still added.
        double term = 1.0 / a;
        double sum = term;
        double d = a;
        for (int i = 0; i < kMaxSteps; ++i)
        {
            d = d + 1.0;
            term = term * x / d;
            if (std::fabs(term) < kEpsilon * std::fabs(sum))
            {
                sum = sum + term;
                break;
            }
            sum = sum + term;
        }
        return sum * std::pow(x, a) * std::exp(-x) / Gamma(a);
    }

    // Q(a, x) by the modified Lentz method; c starts at the largest double
    // instead of the usual 1/tiny.
    double b = x + 1.0 - a;
    double c = DBL_MAX;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= kMaxSteps; ++i)
    {
        const double an = -i * (i - a);
        b = b + 2.0;
        d = 1.0 / (an * d + b);
        c = b + an / c;
        // h · d · c from the left: the last bits of Erf, and so of the
        // metric tables and the Es/N0 figure, follow this order.
        h = h * d * c;
        if (std::fabs(d * c - 1.0) < kEpsilon)
            break;
    }
    const double q = h * std::pow(x, a) * std::exp(-x) / Gamma(a);
    return 1.0 - q;
}

double Erf(double x)
{
    const double p = IncompleteGamma(0.5, x * x);
    return x < 0.0 ? -p : p;
}

double InverseErf(double y)
{
    if (y >= 1.0)
        return 100.0;
    if (y <= -1.0)
        return -100.0;
    if (y == 0.0)
        return 0.0;
    double low = y < 0.0 ? -100.0 : 0.0;
    double high = y < 0.0 ? 0.0 : 100.0;
    const double tolerance = std::fabs(y) * 1e-15;
    double m = 0.0;
    for (int i = 0; i < kMaxSteps; ++i)
    {
        m = (low + high) / 2.0;
        const double f = Erf(m);
        if (std::fabs(f - y) < tolerance)
            return m;
        if (f < y)
            low = m;
        else
            high = m;
    }
    return m;
}

double NormalCdf(double x)
{
    if (x == 0.0)
        return 0.5;
    const double z = x / std::sqrt(2.0);
    if (x > 0.0)
        return (Erf(z) + 1.0) * 0.5;
    return 0.5 - Erf(-z) * 0.5;
}
