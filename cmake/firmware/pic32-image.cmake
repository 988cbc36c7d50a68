# pic32_image(<name>
#   SOURCES <files relative to the repository root>...
#   CONFIG  <standard|clockbanner|hostlink|textpanel>   (board/config/<name>.cpp)
#   LIBS    <board libraries>...
#   [KEYS   <file relative to the repository root>])
#
# Links <name>.elf with the start-up runtime and the linker script, then writes
# <name>.hex (physical addresses, record types 00/01/04 only) and <name>.map
# into FIRMWARE_OUTPUT_DIR and prints the image's flash and RAM use. KEYS names
# a text file that says what each board key does in the image ("key1 TEXT"
# lines); it is copied beside the image as <name>.keys for vboard's live view.

set(PIC32_LINKER_SCRIPT ${REPO_ROOT}/chip/pic32mx795f512l.ld)
set(PIC32_SIZE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/image-size.cmake)

function(pic32_image name)
  cmake_parse_arguments(PARSE_ARGV 1 IMG "" "CONFIG;KEYS" "SOURCES;LIBS")
  if(NOT IMG_SOURCES OR NOT IMG_CONFIG)
    message(FATAL_ERROR "pic32_image(${name}): SOURCES and CONFIG are required")
  endif()
  set(config_source ${REPO_ROOT}/board/config/${IMG_CONFIG}.cpp)
  if(NOT EXISTS ${config_source})
    message(FATAL_ERROR "pic32_image(${name}): no configuration ${IMG_CONFIG} (${config_source})")
  endif()

  set(sources)
  foreach(source ${IMG_SOURCES})
    list(APPEND sources ${REPO_ROOT}/${source})
  endforeach()

  set(elf ${FIRMWARE_OUTPUT_DIR}/${name}.elf)
  set(hex ${FIRMWARE_OUTPUT_DIR}/${name}.hex)
  set(map ${FIRMWARE_OUTPUT_DIR}/${name}.map)

  add_executable(${name} ${sources} ${config_source} $<TARGET_OBJECTS:chip_runtime>)
  target_link_libraries(${name} PRIVATE ${IMG_LIBS} chip)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${FIRMWARE_OUTPUT_DIR}
    LINK_DEPENDS ${PIC32_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE
    -T ${PIC32_LINKER_SCRIPT}
    --gc-sections
    --orphan-handling=error
    -Map=${map})

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${PIC32_OBJCOPY} -O ihex --set-start=0 ${elf} ${hex}
    COMMAND ${CMAKE_COMMAND} -DSIZE_TOOL=${PIC32_SIZE} -DELF=${elf} -DNAME=${name} -P ${PIC32_SIZE_SCRIPT}
    BYPRODUCTS ${hex} ${map}
    VERBATIM)
  if(IMG_KEYS)
    configure_file(${REPO_ROOT}/${IMG_KEYS} ${FIRMWARE_OUTPUT_DIR}/${name}.keys COPYONLY)
  endif()
endfunction()
