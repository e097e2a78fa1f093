# SPDX-License-Identifier: BSD-2-Clause-Patent
# Each INF of CorvanePkg names its sources inside its own directory, as EDK
# II's INF specification asks (no ".." in any [Sources] section), and lists
# exactly the sources the CMake build compiles for its module: a driver's
# INF reaches the driver's source directory through a link in its own
# directory (Corvane/metric-check -> metric-check/, ...); the base library's
# INF (Library/CorvaneUefiBaseLib) lists uefi/lib's common and firmware
# flavour less what the platform's library classes provide in an EDK II
# build. So a file added to a module cannot be missing from EDK II's build.
# Run as: cmake -DSOURCE_DIR=<repo> -P InfSources.cmake
cmake_policy(SET CMP0009 NEW)  # the modules' links are not searched for INFs
set(pkg ${SOURCE_DIR}/edk2/CorvanePkg)
set(failed FALSE)

# The lines of an INF's [Sources] sections (any architecture), without
# comments.
function(inf_sources inf out)
  file(STRINGS ${inf} lines)
  set(in FALSE)
  set(result)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[")
      if(line MATCHES "^\\[[Ss]ources[].]")
        set(in TRUE)
      else()
        set(in FALSE)
      endif()
    elseif(in AND NOT line STREQUAL "")
      string(REGEX REPLACE "[ |].*" "" line "${line}")
      list(APPEND result ${line})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# No INF of the package names a source outside its own directory.
file(GLOB_RECURSE infs LIST_DIRECTORIES FALSE ${pkg}/*.inf)
foreach(inf IN LISTS infs)
  inf_sources(${inf} sources)
  foreach(source IN LISTS sources)
    if(source MATCHES "(^|/)\\.\\.(/|$)" OR IS_ABSOLUTE "${source}")
      file(RELATIVE_PATH name ${pkg} ${inf})
      message(SEND_ERROR "${name}: [Sources] names ${source}, outside the module's directory")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()

# The base library: the project's files the platform's library classes
# replace in an EDK II build (BaseMemoryLib, DevicePathLib,
# MemoryAllocationLib, IoLib, RngLib; DebugLib through the C seam).
set(platform_classes common/BaseMemoryLib.cpp common/DevicePathLib.cpp common/MemoryAllocation.cpp
    common/DebugLib.cpp firmware/IoLib.cpp firmware/RngLib.cpp firmware/PlatformDebugWrite.cpp)

# INF : its directory's link : the project directory it must point to : file the
# EDK II build replaces by a C seam ("-": none)
foreach(entry "Corvane/Corvane.inf:metric-check:metric-check:-" "Dravik/Dravik.inf:disk-info:disk-info:-"
        "PlatformSupport/CorvanePlatformSupport.inf:platform-support:platform-support:PlatformSupportPcdDefaults.cpp=PlatformSupportPcd.c"
        "Library/CorvaneUefiBaseLib/CorvaneUefiBaseLib.inf:common:uefi/lib/common:-"
        "Library/CorvaneUefiBaseLib/CorvaneUefiBaseLib.inf:firmware:uefi/lib/firmware:-")
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 inf)
  list(GET entry 1 link)
  list(GET entry 2 module)
  list(GET entry 3 replaced)
  get_filename_component(inf_dir ${pkg}/${inf} DIRECTORY)
  file(REAL_PATH ${inf_dir}/${link} link_target)
  file(REAL_PATH ${SOURCE_DIR}/${module} module_dir)
  if(NOT link_target STREQUAL module_dir)
    message(SEND_ERROR "${inf}: ${link} in its directory is not the project's ${module}/")
    set(failed TRUE)
  endif()
  file(GLOB_RECURSE want RELATIVE ${SOURCE_DIR}/${module} ${SOURCE_DIR}/${module}/*.cpp)
  if(module MATCHES "^uefi/lib/")
    set(kept)
    foreach(file IN LISTS want)
      list(FIND platform_classes "${link}/${file}" index)
      if(index EQUAL -1)
        list(APPEND kept ${file})
      endif()
    endforeach()
    set(want ${kept})
  endif()
  inf_sources(${pkg}/${inf} sources)
  set(seam_ok TRUE)
  if(NOT replaced STREQUAL "-")
    string(REPLACE "=" ";" replaced ${replaced})
    list(GET replaced 0 cpp)
    list(GET replaced 1 seam)
    list(REMOVE_ITEM want ${cpp})
    list(FIND sources ${seam} index)
    if(index EQUAL -1)
      set(seam_ok FALSE)
    endif()
  endif()
  list(SORT want)
  set(have)
  foreach(source IN LISTS sources)
    if(source MATCHES "^${link}/(.*\\.cpp)$")
      list(APPEND have ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(SORT have)
  if(NOT want STREQUAL have OR NOT seam_ok)
    set(missing ${want})
    list(REMOVE_ITEM missing ${have} "")
    set(extra ${have})
    list(REMOVE_ITEM extra ${want} "")
    message(SEND_ERROR "${inf}: ${link}/: missing [${missing}], not in the tree [${extra}], C seam listed: ${seam_ok}")
    set(failed TRUE)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "every INF names its sources inside its directory and lists its module's sources")
endif()
