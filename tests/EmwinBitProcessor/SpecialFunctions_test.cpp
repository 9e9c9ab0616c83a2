#include "EmwinBitProcessor/SpecialFunctions.h"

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
