#pragma once
// Gamma and error-function family in double precision, for the Viterbi
// decoder's metric tables (NormalCdf) and its Es/N0 estimate (InverseErf).
// Stateless; safe from any thread. The constants and stopping rules are
// fixed so that the metric tables built from them come out the same
// everywhere: do not swap in std::erf or std::lgamma.

// ln Γ(x) for x > 0, Lanczos approximation (six terms).
double LnGamma(double x);

// Γ(x) = e^LnGamma(x), x > 0.
double Gamma(double x);

// Regularised lower incomplete gamma function P(a, x), a > 0, x >= 0.
// Series below x = a + 1, Lentz continued fraction above; at most 100 steps
// either way, and the value reached then is used.
double IncompleteGamma(double a, double x);

// erf(x) = ±P(1/2, x²).
double Erf(double x);

// x with Erf(x) = y, by bisection on [-100, 100]; y >= 1 gives 100,
// y <= -1 gives -100.
double InverseErf(double y);

// Standard normal distribution function Φ(x) = (1 + erf(x / √2)) / 2;
// Φ(0) is exactly 0.5.
double NormalCdf(double x);
