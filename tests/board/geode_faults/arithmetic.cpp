// SPDX-License-Identifier: Apache-2.0
// Code that is fine for the board until a flag makes it otherwise: the
// disassembly check must refuse it when built with SSE arithmetic, with
// endbr32 landing pads or as 64-bit code.
double scaled(double value, double factor) {
    return value * factor + 1.0;
}

int weighted_sum(const int* values, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += values[i] * 3;
    return sum;
}
