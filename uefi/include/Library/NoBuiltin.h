// SPDX-License-Identifier: BSD-2-Clause-Patent
// NO_BUILTIN marks the base library's own copy, fill and compare loops: the
// compiler must not recognise such a loop and turn it into a call to memcpy,
// memset or memcmp, which in the firmware image are these very loops.
#pragma once

#if defined(__clang__)
#define NO_BUILTIN __attribute__((no_builtin))
#elif defined(__GNUC__)
#define NO_BUILTIN __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define NO_BUILTIN
#endif
