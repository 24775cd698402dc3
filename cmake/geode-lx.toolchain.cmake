# SPDX-License-Identifier: Apache-2.0
# The board: an AMD Geode LX, a 32-bit i686-class core (CMOV, MMX, 3DNow!,
# no SSE, no long NOPs, no 64-bit mode) running whatever Linux the board
# carries. Debian's i686 cross compiler targets it; every executable is
# linked fully static so it needs nothing from the board's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# -march=geode keeps the compiler to the instructions the core has; its
# tuning also asks for no alignment of functions and loops, so the assembler
# pads nothing with the 0F 1F long NOPs the core lacks (the disassembly test
# of the player's objects holds both to it).
#
# Linked static, an executable carries the parts of the C and C++ libraries
# it uses; with every function and object in a section of its own, the
# linker drops the ones nothing calls (for zok, more than half its size).
set(CMAKE_C_FLAGS_INIT "-march=geode -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-march=geode -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

# Libraries come only from the cross root; architecture-independent headers
# and package files (toml++ and CLI11 are header-only) are shared with the
# host, as Debian installs them once for every architecture.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The board the executables are for: names the tarball of the board's files.
set(ZOK_BOARD geode-lx)
