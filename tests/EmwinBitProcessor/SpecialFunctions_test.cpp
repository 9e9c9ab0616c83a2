#include "EmwinBitProcessor/SpecialFunctions.h"

#include "EmwinBitProcessor/ViterbiDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Value
{
    const char* what;
    double (*f)(double);
    double x;
    double expected;
    double tolerance;
};

// Reference values: closed forms (ln √π, erf/Φ tables) to ten digits.
const Value kValues[] = {
    {"LnGamma(1)", LnGamma, 1.0, 0.0, 1e-10},
    {"LnGamma(2)", LnGamma, 2.0, 0.0, 1e-10},
    {"LnGamma(0.5) = ln sqrt(pi)", LnGamma, 0.5, 0.5723649429247001, 1e-10},
    {"LnGamma(10) = ln 9!", LnGamma, 10.0, 12.801827480081469, 1e-9},
    {"Gamma(5) = 4!", Gamma, 5.0, 24.0, 1e-8},
    {"Erf(0)", Erf, 0.0, 0.0, 0.0},
    {"Erf(1), series branch", Erf, 1.0, 0.8427007929497149, 1e-9},
    {"Erf(2), continued fraction", Erf, 2.0, 0.9953222650189527, 1e-9},
    {"Erf(-1)", Erf, -1.0, -0.8427007929497149, 1e-9},
    {"NormalCdf(0) exactly", NormalCdf, 0.0, 0.5, 0.0},
    {"NormalCdf(1.959963985)", NormalCdf, 1.959963985, 0.975, 1e-9},
    {"NormalCdf(-1.959963985)", NormalCdf, -1.959963985, 0.025, 1e-9},
    {"InverseErf(1)", InverseErf, 1.0, 100.0, 0.0},
    {"InverseErf(-1.5)", InverseErf, -1.5, -100.0, 0.0},
    {"InverseErf(0)", InverseErf, 0.0, 0.0, 0.0},
    {"InverseErf(0.92)", InverseErf, 0.92, 1.2379219927112, 1e-9},
};

TEST(SpecialFunctions, WorkedValues)
{
    for (const Value& v : kValues)
        EXPECT_NEAR(v.f(v.x), v.expected, v.tolerance) << v.what;
}

struct ExactValue
{
    const char* what;
    double (*f)(double);
    double x;
    double expected;
};

// The order of operations is fixed (the metric tables and the Es/N0 figure
// are truncated from these), so the bits are: computed independently by
// special_functions_reference.py, beside this file, with the same libm. The
// rows marked "order of the product" change if the continued fraction's
// h * d * c is grouped any other way.
const ExactValue kExactValues[] = {
    {"LnGamma(1.0)", LnGamma, 1.0, 0x0.0p+0},
    {"LnGamma(2.0)", LnGamma, 2.0, -0x1.0000000000000p-51},
    {"LnGamma(5.0)", LnGamma, 5.0, 0x1.96ca77c922cf8p+1},
    {"LnGamma(10.0)", LnGamma, 10.0, 0x1.99a8921a7f8e4p+3},
    {"LnGamma(0.5)", LnGamma, 0.5, 0x1.250d048e7a340p-1},
    {"Erf(0.0)", Erf, 0.0, 0x0.0p+0},
    {"Erf(0.5)", Erf, 0.5, 0x1.0a7ef5c18bdccp-1},
    {"Erf(1.0)", Erf, 1.0, 0x1.af767a740ddf6p-1},
    {"Erf(1.2)", Erf, 1.2, 0x1.d214ac7b2a389p-1},
    {"Erf(1.25)", Erf, 1.25, 0x1.d8865d98bef67p-1},
    {"Erf(2.0)", Erf, 2.0, 0x1.fd9ae142799b1p-1},
    {"Erf(3.0)", Erf, 3.0, 0x1.fffd1ac4135fap-1},
    {"Erf(-1.0)", Erf, -1.0, -0x1.af767a740ddf6p-1},
    {"Erf(-2.0)", Erf, -2.0, -0x1.fd9ae142799b1p-1},
    {"Erf(1.227724), order of the product", Erf, 1.227724, 0x1.d5c04ef998154p-1},
    {"Erf(1.228455), order of the product", Erf, 1.228455, 0x1.d5d83c23c0e75p-1},
    {"Erf(1.2299170000000001), order of the product", Erf, 1.2299170000000001,
     0x1.d607f58275c96p-1},
    {"Erf(1.23211), order of the product", Erf, 1.23211, 0x1.d64f395d00a14p-1},
    {"Erf(1.2343030000000002), order of the product", Erf, 1.2343030000000002,
     0x1.d6961ae47e3b6p-1},
    {"Erf(1.2438060000000002), order of the product", Erf, 1.2438060000000002,
     0x1.d7c4da04807dbp-1},
    {"NormalCdf(0.0)", NormalCdf, 0.0, 0x1.0000000000000p-1},
    {"NormalCdf(1.0)", NormalCdf, 1.0, 0x1.aec4bd120b6efp-1},
    {"NormalCdf(1.959963985)", NormalCdf, 1.959963985, 0x1.f333333373400p-1},
    {"NormalCdf(-1.959963985)", NormalCdf, -1.959963985, 0x1.9999999198010p-6},
    {"NormalCdf(2.5)", NormalCdf, 2.5, 0x1.fcd216350427ap-1},
    {"NormalCdf(-3.0)", NormalCdf, -3.0, 0x1.61de1f983f300p-10},
    {"InverseErf(0.3)", InverseErf, 0.3, 0x1.1700774486edap-2},
    {"InverseErf(0.92)", InverseErf, 0.92, 0x1.3ce874a97f2c6p+0},
    {"InverseErf(-0.5)", InverseErf, -0.5, -0x1.e861fbb24ed7dp-2},
    {"InverseErf(0.999)", InverseErf, 0.999, 0x1.29d3114059a20p+1},
};

TEST(SpecialFunctions, ExactBits)
{
    for (const ExactValue& v : kExactValues)
        EXPECT_EQ(v.f(v.x), v.expected) << v.what;
}

// The decoder's Es/N0 estimate from its error window, to the bit; the
// first three change with the grouping of the continued fraction's product.
TEST(SpecialFunctions, EsN0EstimatesAreExact)
{
    struct Case
    {
        uint32_t errors;
        uint64_t symbols;
        double db;
    };
    const Case cases[] = {
        {4000, 98862, 0x1.d3d308a7c57acp+0},    {4000, 128172, 0x1.329f4c65877b7p+1},
        {4000, 170183, 0x1.79a292f8ff622p+1},   {4000, 100000, 0x1.da96ef22353cfp+0},
        {10000, 100000, -0x1.b60e5a197c52dp-1},
    };
    for (const Case& c : cases)
    {
        double last = 0.0, smoothed = 0.0;
        CViterbiDecoder::EstimateEsN0(last, smoothed, c.errors, c.symbols, true, 0.2);
        EXPECT_EQ(last, c.db) << c.errors << " errors in " << c.symbols << " symbols";
        EXPECT_EQ(smoothed, c.db);
    }
}

TEST(SpecialFunctions, InverseErfUndoesErf)
{
    for (double x : {-2.5, -0.3, 0.001, 0.3, 1.0, 3.0})
        EXPECT_NEAR(InverseErf(Erf(x)), x, 1e-9) << x;
}

TEST(SpecialFunctions, Symmetry)
{
    // Both branches of the incomplete gamma function (x² < 1.5 and above).
    for (double x : {0.1, 0.7, 1.2, 1.3, 2.0, 4.0})
    {
        EXPECT_EQ(Erf(-x), -Erf(x)) << x;
        EXPECT_NEAR(NormalCdf(-x), 1.0 - NormalCdf(x), 1e-12) << x;
    }
}

TEST(SpecialFunctions, IncompleteGammaAgainstClosedForm)
{
    // P(1, x) = 1 - e^-x on both sides of the branch point x = a + 1 = 2.
    for (double x : {0.0, 0.5, 1.9, 2.1, 5.0, 20.0})
        EXPECT_NEAR(IncompleteGamma(1.0, x), 1.0 - std::exp(-x), 1e-9) << x;
}

} // namespace
