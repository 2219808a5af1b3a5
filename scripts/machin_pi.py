"""Pi in fixed point, by Machin's formula in integer arithmetic, for the
table and test-case generators."""


def arctan_of_inverse(n: int, bits: int) -> int:
    """atan(1 / n) * 2^bits, by its Taylor series in integers."""
    total, term, k = 0, (1 << bits) // n, 0
    while term:
        total += term // (2 * k + 1) if k % 2 == 0 else -(term // (2 * k + 1))
        term //= n * n
        k += 1
    return total


def pi_fixed(bits: int) -> int:
    """pi * 2^bits, to within a few units."""
    return 16 * arctan_of_inverse(5, bits) - 4 * arctan_of_inverse(239, bits)
