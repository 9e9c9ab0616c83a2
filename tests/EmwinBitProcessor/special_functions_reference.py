#!/usr/bin/env python3
"""Exact reference values for SpecialFunctions_test.cpp.

The special functions fix their order of operations (the metric tables and
the Es/N0 figure are truncated from them), so the test holds them to exact
doubles. This script computes those doubles independently of the C++ code:
Python floats are IEEE doubles without contraction, and math.log, math.exp
and math.pow are the C library's, as in the build (-ffp-contract=off).

Besides the plain points it picks arguments where the continued fraction's
product h * d * c, taken from the left, differs in the last bit from
h * (d * c), so that a change of that order fails the test.

    python3 tests/EmwinBitProcessor/special_functions_reference.py
prints the C++ rows pasted into the test.
"""
import math
import sys

DBL_MAX = sys.float_info.max
EPS = 1e-10
STEPS = 100


def ln_gamma(x):
    t = x + 5.5
    t = t - (x + 0.5) * math.log(t)
    s = 1.000000000190015
    y = x
    for c in (76.18009172947146, -86.50532032941677, 24.01409824083091,
              -1.231739572450155, 0.001208650973866179, -5.395239384953e-6):
        y = y + 1.0
        s = s + c / y
    return math.log(2.5066282746310005 * s / x) - t


def gamma(x):
    return math.exp(ln_gamma(x))


def incomplete_gamma(a, x, grouped=False):
    if x < a + 1.0:
        term = 1.0 / a
        total = term
        d = a
        for _ in range(STEPS):
            d = d + 1.0
            term = term * x / d
            if abs(term) < EPS * abs(total):
                total = total + term
                break
            total = total + term
        return total * math.pow(x, a) * math.exp(-x) / gamma(a)
    b = x + 1.0 - a
    c = DBL_MAX
    d = 1.0 / b
    h = d
    for i in range(1, STEPS + 1):
        an = -i * (i - a)
        b = b + 2.0
        d = 1.0 / (an * d + b)
        c = b + an / c
        h = h * (d * c) if grouped else h * d * c
        if abs(d * c - 1.0) < EPS:
            break
    return 1.0 - h * math.pow(x, a) * math.exp(-x) / gamma(a)


def erf(x, grouped=False):
    p = incomplete_gamma(0.5, x * x, grouped)
    return -p if x < 0.0 else p


def inverse_erf(y, grouped=False):
    if y >= 1.0:
        return 100.0
    if y <= -1.0:
        return -100.0
    if y == 0.0:
        return 0.0
    low, high = (-100.0, 0.0) if y < 0.0 else (0.0, 100.0)
    tolerance = abs(y) * 1e-15
    m = 0.0
    for _ in range(STEPS):
        m = (low + high) / 2.0
        f = erf(m, grouped)
        if abs(f - y) < tolerance:
            return m
        if f < y:
            low = m
        else:
            high = m
    return m


def normal_cdf(x):
    if x == 0.0:
        return 0.5
    z = x / math.sqrt(2.0)
    if x > 0.0:
        return (erf(z) + 1.0) * 0.5
    return 0.5 - erf(-z) * 0.5


def es_n0_db(errors, symbols, grouped=False):
    """The decoder's estimate above its -60 dB floor (errors < symbols / 2)."""
    x = 1.0 - 2.0 * float(errors) / float(symbols)
    return 20.0 * math.log10(inverse_erf(x, grouped))


def row(function, x, value, note=""):
    """One C++ row: {what, function, argument, exact value}."""
    what = "%s(%r)%s" % (function, x, note)
    return '    {"%s", %s, %r, %s},' % (what, function, x, value.hex())


def main():
    rows = []
    for x in (1.0, 2.0, 5.0, 10.0, 0.5):
        rows.append(row("LnGamma", x, ln_gamma(x)))
    for x in (0.0, 0.5, 1.0, 1.2, 1.25, 2.0, 3.0, -1.0, -2.0):
        rows.append(row("Erf", x, erf(x)))
    # Continued-fraction arguments where the grouping shows.
    found = 0
    for k in range(20000):
        x = 1.2248 + k * 0.000731
        if erf(x) != erf(x, True):
            rows.append(row("Erf", x, erf(x), ", order of the product"))
            found += 1
            if found == 6:
                break
    for x in (0.0, 1.0, 1.959963985, -1.959963985, 2.5, -3.0):
        rows.append(row("NormalCdf", x, normal_cdf(x)))
    for y in (0.3, 0.92, -0.5, 0.999):
        rows.append(row("InverseErf", y, inverse_erf(y)))
    print("// {what, function, argument, exact value}")
    print("\n".join(rows))

    # Es/N0 estimates of the channel's 4000-error window where the grouping
    # shows.
    es = []
    found = 0
    for symbols in range(8001, 200000, 977):
        if es_n0_db(4000, symbols) != es_n0_db(4000, symbols, True):
            es.append('    {4000, %d, %s},' % (symbols, es_n0_db(4000, symbols).hex()))
            found += 1
            if found == 4:
                break
    es.append('    {4000, 100000, %s},' % es_n0_db(4000, 100000).hex())
    es.append('    {10000, 100000, %s},' % es_n0_db(10000, 100000).hex())
    print("// EstimateEsN0: {errors, symbols, exact dB}")
    print("\n".join(es))


if __name__ == "__main__":
    main()
