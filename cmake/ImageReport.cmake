# SPDX-License-Identifier: BSD-2-Clause-Patent
# Size and stack report of the two driver images:
#   cmake --build <dir> --target image-report
# Each image's sections, its largest functions and data and its largest stack
# frames, read from the image and its link map (cmake/image-report.sh).
find_program(EFI_OBJDUMP NAMES llvm-objdump-14 llvm-objdump)
find_program(EFI_READOBJ NAMES llvm-readobj-14 llvm-readobj)
if(NOT EFI_OBJDUMP OR NOT EFI_READOBJ)
  message(STATUS "llvm-objdump or llvm-readobj not found: no image-report target")
  return()
endif()
set(report_commands)
foreach(name Corvane Dravik)
  get_target_property(image ${name}Image IMAGE_FILE)
  get_target_property(map ${name}Image IMAGE_MAP)
  list(APPEND report_commands
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/image-report.sh ${EFI_OBJDUMP} ${EFI_READOBJ} ${image} ${map})
endforeach()
add_custom_target(image-report ${report_commands}
  DEPENDS CorvaneImage DravikImage USES_TERMINAL VERBATIM)
