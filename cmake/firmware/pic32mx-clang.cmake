# Toolchain for the PIC32MX795F512L (MIPS32 M4K, little endian) with upstream
# clang and ld.lld. The clang driver would hand a bare-metal MIPS link to the
# host gcc, so executables are linked by calling ld.lld directly.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

find_program(PIC32_CLANG   NAMES clang-14 clang REQUIRED)
find_program(PIC32_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(PIC32_LLD     NAMES ld.lld-14 ld.lld REQUIRED)
find_program(PIC32_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
find_program(PIC32_SIZE    NAMES llvm-size-14 llvm-size REQUIRED)
find_program(PIC32_AR      NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(PIC32_RANLIB  NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)

set(CMAKE_C_COMPILER   ${PIC32_CLANG})
set(CMAKE_CXX_COMPILER ${PIC32_CLANGXX})
set(CMAKE_ASM_COMPILER ${PIC32_CLANG})
set(CMAKE_AR           ${PIC32_AR})
set(CMAKE_RANLIB       ${PIC32_RANLIB})
set(CMAKE_LINKER       ${PIC32_LLD})

set(CMAKE_C_COMPILER_TARGET   mipsel-none-elf)
set(CMAKE_CXX_COMPILER_TARGET mipsel-none-elf)
set(CMAKE_ASM_COMPILER_TARGET mipsel-none-elf)

# Compiler checks build a static library only: they never reach the linker.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Plain MIPS32r2 (no MIPS16e), soft float, no small-data section, no PIC.
set(PIC32_TARGET_FLAGS "-march=mips32r2 -msoft-float -G0 -mno-abicalls -fno-pic")
set(PIC32_CODE_FLAGS   "-ffreestanding -ffunction-sections -fdata-sections -fno-unwind-tables -fno-asynchronous-unwind-tables -fomit-frame-pointer -g -Wall -Wextra -Werror")

set(CMAKE_C_FLAGS_INIT   "${PIC32_TARGET_FLAGS} ${PIC32_CODE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PIC32_TARGET_FLAGS} ${PIC32_CODE_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${PIC32_TARGET_FLAGS} -g -Wall -Werror")

# Every build type optimises for size; -g is already in the flags above.
foreach(lang C CXX ASM)
  foreach(cfg DEBUG RELEASE MINSIZEREL RELWITHDEBINFO)
    set(CMAKE_${lang}_FLAGS_${cfg}_INIT "-Os")
  endforeach()
endforeach()

set(CMAKE_C_LINK_EXECUTABLE   "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_ASM_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
