# SPDX-License-Identifier: BSD-2-Clause-Patent
# CorvanePlatformSupport.inf lists the module's sources as the CMake build
# compiles them: platform-support's .cpp files but PlatformSupportPcdDefaults.cpp
# (the EDK II build reads the PCDs in PlatformSupportPcd.c instead), and the
# firmware flavour of the base library. Run as:
#   cmake -DSOURCE_DIR=<repo> -P InfSources.cmake
set(inf ${SOURCE_DIR}/edk2/CorvanePkg/PlatformSupport/CorvanePlatformSupport.inf)
file(GLOB_RECURSE want RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform-support/*.cpp)
list(REMOVE_ITEM want platform-support/PlatformSupportPcdDefaults.cpp)
file(GLOB lib RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/uefi/lib/common/*.cpp ${SOURCE_DIR}/uefi/lib/firmware/*.cpp)
list(APPEND want ${lib})
list(SORT want)
file(STRINGS ${inf} lines REGEX "^  \\.\\./\\.\\./\\.\\./.*\\.cpp$")
set(have)
foreach(line ${lines})
  string(REGEX REPLACE "^  \\.\\./\\.\\./\\.\\./" "" line "${line}")
  list(APPEND have ${line})
endforeach()
list(SORT have)
file(STRINGS ${inf} seam REGEX "^  PlatformSupportPcd\\.c$")
if(NOT want STREQUAL have OR NOT seam)
  set(missing ${want})
  list(REMOVE_ITEM missing ${have} "")
  set(extra ${have})
  list(REMOVE_ITEM extra ${want} "")
  message(FATAL_ERROR "CorvanePlatformSupport.inf: missing [${missing}], not in the tree [${extra}], PCD seam listed: [${seam}]")
endif()
message(STATUS "CorvanePlatformSupport.inf lists the module's sources")
