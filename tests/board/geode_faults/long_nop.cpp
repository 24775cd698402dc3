// SPDX-License-Identifier: Apache-2.0
// The padding an assembler told to tune for later cores puts between
// functions and before loops.
void padded() {
    asm volatile("nopl 0x0(%eax)\n\tnopw 0x0(%eax,%eax,1)");
}
