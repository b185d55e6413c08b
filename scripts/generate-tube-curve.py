#!/usr/bin/python3
"""Writes source/dsp/TubeCurve.cpp: nimbravesk::tube::kCurve, the Tube drive's nine transfer curves.

Run from the repository root with Debian's Python (standard library only):

    /usr/bin/python3 scripts/generate-tube-curve.py source/dsp/TubeCurve.cpp

Row r is the curve for the drive level 25 r - 100 dB; column k is the output for the input
x = -0.95 + 1.9 k / 256. Every row is one smooth function of x,

    y(x) = c + S tanh(g u) / g - s u + q u^2 + w u^3 + e u^4,    u = x - x0,
    g = gNeg below x0 and gPos above it.

tanh(g u) / g has slope 1 and curvature 0 at u = 0 for any g, so the two halves meet with the
same value, slope and curvature: a soft clipper that may bend harder on one side, without a kink.
The term -s u folds the flat tails gently back, q, w and e bend them. Each row is pinned by its
anchors (values at given columns and level turning points at given columns) and the parameters
are solved so that the row meets them exactly (a square system, Levenberg-Marquardt from the start
values below). The remaining freedom (the fixed parameters and the turning points of rows 5 to 7)
is voicing: chosen so that the knee hardens steadily from row to row and the tails stay smooth.

The script checks every anchor and shape rule on the single-precision values it writes and stops
with an error instead of writing a table that breaks one.
"""

import math
import struct
import sys

NUM_ROWS = 9
NUM_COLUMNS = 257
PARAMETERS = ("c", "S", "gNeg", "gPos", "x0", "s", "q", "w", "e")

# Published points of every row at columns 0, 64, 128, 192 and 256 (x = -0.95, -0.475, 0, 0.475, 0.95).
ANCHOR_COLUMNS = (0, 64, 128, 192, 256)
ANCHORS = (
    (-0.711479, -0.386336, -0.023857, 0.363248, 0.759667),
    (-0.667080, -0.381171, -0.026564, 0.365790, 0.694258),
    (-0.557040, -0.353018, -0.011224, 0.380942, 0.537384),
    (-0.388971, -0.317453, -0.002623, 0.334964, 0.383825),
    (-0.254103, -0.257667, -0.003907, 0.244771, 0.262197),
    (-0.167005, -0.175991, -0.005055, 0.168946, 0.173996),
    (-0.109118, -0.114988, -0.004030, 0.115456, 0.112013),
    (-0.071114, -0.074939, -0.002787, 0.075997, 0.072408),
    (-0.046287, -0.048776, -0.001723, 0.049220, 0.046893),
)

# Per row: further value anchors {column: value}, the lowest and highest column (None: the curve
# rises to that end), the parameters held fixed and the start values of the solve.
ROWS = (
    dict(values={}, lowest=None, highest=None, fixed={"x0": 0.0, "s": 0.0, "w": 0.0, "e": 0.0},
         start=(-0.02386, 0.7941, 0.2698, 0.3136, 0.0, 0.0, 0.05615, 0.0, 0.0)),
    dict(values={}, lowest=None, highest=None, fixed={"x0": 0.05, "s": 0.0, "w": 0.0, "e": 0.0},
         start=(0.01434, 0.8245, 0.2462, 1.058, 0.05, 0.0, 0.1268, 0.0, 0.0)),
    dict(values={}, lowest=None, highest=None, fixed={"x0": 0.08, "s": 0.0, "w": 0.0, "e": 0.0},
         start=(0.06431, 0.9384, 2.203, 1.161, 0.08, 0.0, -0.1927, 0.0, 0.0)),
    dict(values={}, lowest=9, highest=None, fixed={"x0": 0.12, "w": 0.0, "e": 0.0},
         start=(0.1074, 1.016, 1.355, 3.473, 0.12, 0.08116, 0.07715, 0.0, 0.0)),
    dict(values={}, lowest=48, highest=None, fixed={"x0": -0.04, "w": 0.0, "e": 0.0},
         start=(-0.04756, 1.106, 5.016, 3.581, -0.04, 0.007221, 0.008812, 0.0, 0.0)),
    dict(values={}, lowest=64, highest=240, fixed={"w": 0.0, "e": 0.0},
         start=(-0.03913, 0.8671, 5.945, 3.914, -0.04028, 0.01428, 0.006028, 0.0, 0.0)),
    dict(values={}, lowest=80, highest=202, fixed={"w": 0.0, "e": 0.0},
         start=(-0.03665, 0.7347, 8.757, 4.545, -0.04585, 0.01281, -0.0001918, 0.0, 0.0)),
    dict(values={}, lowest=96, highest=178, fixed={"w": 0.0, "e": 0.0},
         start=(-0.02372, 0.7781, 14.2, 7.497, -0.02757, 0.007926, 0.0000928, 0.0, 0.0)),
    dict(values={111: -0.050864, 161: 0.050555}, lowest=111, highest=161, fixed={},
         start=(-0.02384, 0.8683, 31.19, 11.32, -0.02645, 0.007147, -0.001187, 0.001239, 0.001066)),
)


def column_input(k):
    return -0.95 + 1.9 * k / 256.0


def curve(p, x):
    c, gain, g_neg, g_pos, x0, s, q, w, e = p
    u = x - x0
    g = g_neg if u < 0.0 else g_pos
    return c + gain * math.tanh(g * u) / g - s * u + q * u * u + w * u ** 3 + e * u ** 4


def slope(p, x):
    c, gain, g_neg, g_pos, x0, s, q, w, e = p
    u = x - x0
    g = g_neg if u < 0.0 else g_pos
    t = math.tanh(g * u)
    return gain * (1.0 - t * t) - s + 2.0 * q * u + 3.0 * w * u * u + 4.0 * e * u ** 3


def conditions(row_index):
    """(x, wanted, is_slope) for every anchor of the row."""
    spec = ROWS[row_index]
    result = [(column_input(k), v, False) for k, v in zip(ANCHOR_COLUMNS, ANCHORS[row_index])]
    result += [(column_input(k), v, False) for k, v in sorted(spec["values"].items())]
    for k in (spec["lowest"], spec["highest"]):
        if k is not None:
            result.append((column_input(k), 0.0, True))
    return result


def solve_linear(a, b):
    """Gaussian elimination with partial pivoting."""
    n = len(b)
    m = [list(row) + [rhs] for row, rhs in zip(a, b)]
    for i in range(n):
        pivot = max(range(i, n), key=lambda j: abs(m[j][i]))
        m[i], m[pivot] = m[pivot], m[i]
        if m[i][i] == 0.0:
            raise ZeroDivisionError("singular system")
        for j in range(i + 1, n):
            f = m[j][i] / m[i][i]
            for k in range(i, n + 1):
                m[j][k] -= f * m[i][k]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (m[i][n] - sum(m[i][k] * x[k] for k in range(i + 1, n))) / m[i][i]
    return x


def solve_row(row_index):
    spec = ROWS[row_index]
    conds = conditions(row_index)
    params = list(spec["start"])
    for name, value in spec["fixed"].items():
        params[PARAMETERS.index(name)] = value
    free = [i for i, name in enumerate(PARAMETERS) if name not in spec["fixed"]]
    if len(free) != len(conds):
        raise SystemExit(f"row {row_index}: {len(free)} free parameters for {len(conds)} anchors")

    def residuals(p):
        return [(slope(p, x) if is_slope else curve(p, x)) - wanted for x, wanted, is_slope in conds]

    r = residuals(params)
    cost = sum(v * v for v in r)
    damping = 1e-4
    for _ in range(500):
        if cost < 1e-30:
            break
        jacobian = []
        for i in free:
            trial = list(params)
            h = 1e-7 * max(1e-2, abs(params[i]))
            trial[i] += h
            jacobian.append([(a - b) / h for a, b in zip(residuals(trial), r)])
        n = len(free)
        normal = [[sum(jacobian[i][k] * jacobian[j][k] for k in range(len(r))) * (1.0 + damping * (i == j))
                   for j in range(n)] for i in range(n)]
        gradient = [-sum(jacobian[i][k] * r[k] for k in range(len(r))) for i in range(n)]
        try:
            step = solve_linear(normal, gradient)
        except ZeroDivisionError:
            damping *= 10.0
            continue
        trial = list(params)
        for k, i in enumerate(free):
            trial[i] += step[k]
        if trial[2] <= 0.0 or trial[3] <= 0.0:
            damping *= 10.0
            continue
        trial_r = residuals(trial)
        trial_cost = sum(v * v for v in trial_r)
        if trial_cost < cost:
            params, r, cost = trial, trial_r, trial_cost
            damping = max(damping * 0.3, 1e-12)
        else:
            damping *= 10.0
    worst = max(abs(v) for v in r)
    if worst > 1e-12:
        raise SystemExit(f"row {row_index}: anchors missed by {worst:.3g}")
    return params


def to_float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def check_row(row_index, ys):
    """The shape rules, on the single-precision values."""
    spec = ROWS[row_index]
    problems = []
    for k, v in list(zip(ANCHOR_COLUMNS, ANCHORS[row_index])) + list(spec["values"].items()):
        if abs(ys[k] - v) > 5e-7:
            problems.append(f"column {k} is {ys[k]:.7f}, not {v}")
    lowest = spec["lowest"] if spec["lowest"] is not None else 0
    highest = spec["highest"] if spec["highest"] is not None else NUM_COLUMNS - 1
    for k in range(NUM_COLUMNS - 1):
        rising = lowest <= k < highest
        if (ys[k + 1] > ys[k]) != rising or ys[k + 1] == ys[k]:
            problems.append(f"column {k} to {k + 1} should {'rise' if rising else 'fall'}")
    if not ys[128] < 0.0:
        problems.append("output at x = 0 is not negative")
    if problems:
        raise SystemExit(f"row {row_index}: " + "; ".join(problems))


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "source/dsp/TubeCurve.cpp"
    rows = []
    for r in range(NUM_ROWS):
        params = solve_row(r)
        ys = [to_float32(curve(params, column_input(k))) for k in range(NUM_COLUMNS)]
        check_row(r, ys)
        rows.append((params, ys))

    lines = [
        "// Generated by scripts/generate-tube-curve.py; do not edit by hand. To regenerate, run from",
        "// the repository root:",
        "//     /usr/bin/python3 scripts/generate-tube-curve.py source/dsp/TubeCurve.cpp",
        "",
        "#include \"dsp/TubeTables.h\"",
        "",
        "namespace nimbravesk::tube",
        "{",
        "// Row r: drive level 25 r - 100 dB. Column k: input -0.95 + 1.9 k / 256.",
        "// clang-format off",
        "const float kCurve[9][257] = {",
    ]
    for r, (params, ys) in enumerate(rows):
        described = ", ".join(f"{name} {value:.6g}" for name, value in zip(PARAMETERS, params))
        lines.append(f"    // row {r} ({25 * r - 100:+d} dB): {described}")
        lines.append("    {")
        for start in range(0, NUM_COLUMNS, 8):
            chunk = ys[start:start + 8]
            lines.append("        " + " ".join(f"{v:.9g}f," for v in chunk))
        lines.append("    },")
    lines += ["};", "// clang-format on", "} // namespace nimbravesk::tube", ""]

    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
