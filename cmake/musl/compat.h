/* Force-included into the tool's sources when they are built over musl's headers.
 *
 * The C++ headers come from the toolchain's libstdc++, which is configured for glibc, and the
 * tool uses only their header-only parts. Over musl's headers those parts miss two names of
 * glibc's: __GLIBC_PREREQ, which bits/os_defines.h tests, and __locale_t, which
 * bits/c++locale.h declares with. musl has neither, and no glibc version to ask for. */
#ifndef ORVINTA_MUSL_COMPAT_H_
#define ORVINTA_MUSL_COMPAT_H_

#define __GLIBC_PREREQ(major, minor) 0

#include <locale.h>
typedef locale_t __locale_t;

#endif
