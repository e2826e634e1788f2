# Shared by the two ARM toolchain files, which set BRANTLE_TRIPLET and the
# machine flags first. Debian's cross compilers (g++-<triplet>) build; the
# libraries of the target architecture come from Debian's packages, either
# installed through dpkg multiarch (/usr/lib/<triplet>) or unpacked by
# scripts/cross-build under BRANTLE_DEB_ROOT. The find root is searched
# first, the host after it: the multiarch folders live on the host.
set(CMAKE_SYSTEM_NAME Linux)
# The notes on argument passing that changed in GCC 7.1 concern mixing code
# built by older compilers; nothing here does.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER ${BRANTLE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BRANTLE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BRANTLE_TRIPLET})

# try_compile projects see the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRANTLE_DEB_ROOT)
if(BRANTLE_DEB_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BRANTLE_DEB_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# ctest, and tests that start our programs, run the target binaries
# through qemu-user, with the cross toolchain's C library as the root of
# the target's files and the unpacked libraries on the loader's path.
find_program(BRANTLE_QEMU_ARM qemu-arm)
if(BRANTLE_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRANTLE_QEMU_ARM} -L /usr/${BRANTLE_TRIPLET})
  if(BRANTLE_DEB_ROOT)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
         -E LD_LIBRARY_PATH=${BRANTLE_DEB_ROOT}/lib/${BRANTLE_TRIPLET}:${BRANTLE_DEB_ROOT}/usr/lib/${BRANTLE_TRIPLET})
  endif()
endif()
