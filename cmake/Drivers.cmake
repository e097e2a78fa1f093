# SPDX-License-Identifier: BSD-2-Clause-Patent
# The two flavours of a driver from one source list:
#   <Name>Lib     host static library, for unit tests that call driver routines
#   <Name>Module  host loadable module (<Name>.so) that the emulator loads for
#                 each emulated boot, so module-level state starts fresh as it
#                 does when firmware loads an image
#   <Name>Image   the PE32+ boot-service driver, firmware/<Name>.efi
find_program(EFI_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LINK NAMES lld-link-14 lld-link REQUIRED)

# Flags of every firmware object. No frame may exceed 4 KiB: firmware
# stacks are small.
set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
  -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -fshort-wchar -fno-threadsafe-statics
  -ffunction-sections -fdata-sections -Wframe-larger-than=4096
  -mrdrnd -Wall -Wextra -Werror -Wno-unused-parameter -DCORVANE_FIRMWARE=1
  # Assertion paths relative to the tree, so the bytes do not depend on
  # where it was checked out.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
# Flash is scarce: everything is built for size, each function and object in
# its own section so the linker drops what nothing references. Without
# implicit SSE and jump tables, copies and switches take fewer bytes.
set(EFI_SIZE_OPT_FLAGS -Oz -mno-implicit-float -fno-jump-tables)
# The digest engines keep -Os: -Oz makes them measurably slower.
set(EFI_ENGINE_OPT_FLAGS -Os)
set(EFI_ENGINE_SOURCES
  ${PROJECT_SOURCE_DIR}/metric-check/digest/Sha256.cpp
  ${PROJECT_SOURCE_DIR}/metric-check/digest/Sm3.cpp)
# Link-time optimisation for everything else. Left out: the engines, so the
# image holds them exactly as the digest benchmark measures them, and the
# disk inventory collection, whose 1.7 KiB frame would otherwise be inlined
# under the run's 2.5 KiB one, past the 4 KiB limit.
set(EFI_NO_LTO_SOURCES ${EFI_ENGINE_SOURCES} ${PROJECT_SOURCE_DIR}/metric-check/measure/DiskInventory.cpp)

# /opt:ref drops unreferenced sections. Sections are aligned to 32 bytes in
# the file, as the platform's own modules are, in place of 512. Constant data
# goes into .text, read-only as it is, which spares a section header and its
# padding (the platform's own GCC-built modules carry their constants in
# .text too). The time stamp is fixed, so relinking the same objects gives
# the same bytes. /WX makes the frame limit hold for code generated at link
# time too. The preferred base is 0, as EDK II's own images have it: the
# loader places an image wherever it has pages, from its base relocations,
# and a non-zero base (lld-link's default is 0x140000000) only makes a DEBUG
# DXE core try, and log its failure to claim, that address first.
set(EFI_LINK_FLAGS /subsystem:efi_boot_service_driver /nodefaultlib /machine:x64 /opt:ref
  /filealign:32 /merge:.rdata=.text /timestamp:0 /base:0 /WX)

set(FIRMWARE_OUTPUT_DIR ${PROJECT_BINARY_DIR}/firmware)

# The FFS file GUID fwvol derives from a driver name (a name-based UUID,
# version 5, in fwvol's namespace), as a C initializer of an EFI_GUID.
function(firmware_file_guid NAME OUT)
  string(UUID guid NAMESPACE 9B1F3C57-4E0A-4D2B-8C61-5F7A2E93D0B4 NAME ${NAME} TYPE SHA1 UPPER)
  string(REPLACE "-" "" hex ${guid})
  string(SUBSTRING ${hex} 0 8 data1)
  string(SUBSTRING ${hex} 8 4 data2)
  string(SUBSTRING ${hex} 12 4 data3)
  set(data4)
  foreach(at 16 18 20 22 24 26 28 30)
    string(SUBSTRING ${hex} ${at} 2 byte)
    list(APPEND data4 0x${byte})
  endforeach()
  list(JOIN data4 "," data4)
  set(${OUT} "{0x${data1},0x${data2},0x${data3},{${data4}}}" PARENT_SCOPE)
endfunction()

# add_firmware_image(Name ENTRY Symbol SOURCES ... INCLUDES ... [FILE_NAME N] [DEFINES ...] [APPLICATION])
# FILE_NAME (default Name) is the driver's file name in a firmware volume,
# whose derived GUID the image reports its debug lines under. APPLICATION
# links an EFI application (what a boot option starts) instead of a driver.
function(add_firmware_image NAME)
  cmake_parse_arguments(F "EXCLUDE_FROM_ALL;APPLICATION" "ENTRY;FILE_NAME;OUTPUT_DIR" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT F_FILE_NAME)
    set(F_FILE_NAME ${NAME})
  endif()
  if(NOT F_OUTPUT_DIR)
    set(F_OUTPUT_DIR ${FIRMWARE_OUTPUT_DIR})
  endif()
  firmware_file_guid(${F_FILE_NAME} caller_id)
  set(inc -DCORVANE_CALLER_ID=${caller_id})
  foreach(def ${F_DEFINES})
    list(APPEND inc -D${def})
  endforeach()
  foreach(dir ${F_INCLUDES})
    list(APPEND inc -I${dir})
  endforeach()
  set(objs)
  foreach(src ${F_SOURCES})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/fw-${NAME}/${objname}.obj)
    set(opt ${EFI_SIZE_OPT_FLAGS})
    if(src IN_LIST EFI_ENGINE_SOURCES)
      set(opt ${EFI_ENGINE_OPT_FLAGS})
    endif()
    if(NOT src IN_LIST EFI_NO_LTO_SOURCES)
      list(APPEND opt -flto)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${EFI_CXX} ${EFI_CXX_FLAGS} ${opt} ${inc} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "Firmware C++ ${rel}" VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(image ${F_OUTPUT_DIR}/${F_FILE_NAME}.efi)
  set(link_flags ${EFI_LINK_FLAGS})
  if(F_APPLICATION)
    list(TRANSFORM link_flags REPLACE "^/subsystem:.*" "/subsystem:efi_application")
  endif()
  # The link map names each function's section and size, for the size report.
  set(map ${CMAKE_CURRENT_BINARY_DIR}/fw-${NAME}/${NAME}.map)
  add_custom_command(OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${F_OUTPUT_DIR}
    COMMAND ${EFI_LINK} ${link_flags} /entry:${F_ENTRY} /out:${image}
            /lldmap:${map} ${objs}
    DEPENDS ${objs} BYPRODUCTS ${map}
    COMMENT "Linking firmware image ${image}" VERBATIM)
  if(F_EXCLUDE_FROM_ALL)
    add_custom_target(${NAME}Image DEPENDS ${image})
  else()
    add_custom_target(${NAME}Image ALL DEPENDS ${image})
  endif()
  set_target_properties(${NAME}Image PROPERTIES IMAGE_FILE ${image} IMAGE_MAP ${map})
endfunction()

# add_uefi_driver(Name ENTRY Symbol SOURCES ... INCLUDES ...)
function(add_uefi_driver NAME)
  cmake_parse_arguments(D "" "ENTRY" "SOURCES;INCLUDES" ${ARGN})
  add_library(${NAME}Objects OBJECT ${D_SOURCES})
  target_include_directories(${NAME}Objects PUBLIC ${D_INCLUDES})
  target_link_libraries(${NAME}Objects PUBLIC UefiBaseHeaders)
  target_compile_options(${NAME}Objects PRIVATE ${HOST_DRIVER_WARNINGS})

  add_library(${NAME}Lib STATIC $<TARGET_OBJECTS:${NAME}Objects>)
  target_include_directories(${NAME}Lib PUBLIC ${D_INCLUDES})
  target_link_libraries(${NAME}Lib PUBLIC UefiBase)

  add_library(${NAME}Module MODULE $<TARGET_OBJECTS:${NAME}Objects>)
  target_link_libraries(${NAME}Module PRIVATE UefiBase)
  # Bind the module's own symbols inside the module: each loaded driver keeps
  # its own copy of the base library and its globals, as a PE image does.
  target_link_options(${NAME}Module PRIVATE -Wl,-Bsymbolic)
  set_target_properties(${NAME}Module PROPERTIES PREFIX "" OUTPUT_NAME ${NAME}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/modules)

  if(CORVANE_FIRMWARE_IMAGES)
    get_target_property(base_inc UefiBaseHeaders INTERFACE_INCLUDE_DIRECTORIES)
    add_firmware_image(${NAME} ENTRY ${D_ENTRY}
      SOURCES ${D_SOURCES} ${UEFI_FIRMWARE_SOURCES}
      INCLUDES ${D_INCLUDES} ${base_inc})
    # The RELEASE variant, firmware/release/<Name>.efi: the same image with
    # every debug print and assertion compiled out (MDEPKG_NDEBUG), as a
    # platform's RELEASE build has its modules. Built on request only
    # (`--target release-images`); the tests use the default images.
    add_firmware_image(${NAME}Release FILE_NAME ${NAME} OUTPUT_DIR ${FIRMWARE_OUTPUT_DIR}/release
      EXCLUDE_FROM_ALL ENTRY ${D_ENTRY} DEFINES MDEPKG_NDEBUG
      SOURCES ${D_SOURCES} ${UEFI_FIRMWARE_SOURCES}
      INCLUDES ${D_INCLUDES} ${base_inc})
    if(NOT TARGET release-images)
      add_custom_target(release-images)
    endif()
    add_dependencies(release-images ${NAME}ReleaseImage)
  endif()
endfunction()
