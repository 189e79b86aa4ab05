# Warnings, and the sanitizer build type "Sanitize" (AddressSanitizer + UndefinedBehaviorSanitizer).

add_compile_options(-Wall -Wextra)

# Debug information stays compressed in objects, archives and programs: a plain and a sanitizer
# build side by side would otherwise fill tens of gigabytes.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz=zlib VANTEO_COMPRESSED_DEBUG_INFO)
if(VANTEO_COMPRESSED_DEBUG_INFO)
  add_compile_options(-gz=zlib)
  add_link_options(-gz=zlib)
endif()

# GCC 12 at -O1 with ASan reports false "may be used uninitialized" warnings on std::variant moves.
# Line tables (-g1) are all the sanitizers' reports need, and they keep the build small and quick.
set(_vanteo_san_flags "-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -Wno-maybe-uninitialized")
set(CMAKE_C_FLAGS_SANITIZE "${_vanteo_san_flags}" CACHE STRING "C flags of the Sanitize build type" FORCE)
set(CMAKE_CXX_FLAGS_SANITIZE "${_vanteo_san_flags}" CACHE STRING "C++ flags of the Sanitize build type" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE
    "-fsanitize=address,undefined -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/SanitizeExports.map"
    CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined" CACHE STRING "" FORCE)
mark_as_advanced(CMAKE_C_FLAGS_SANITIZE CMAKE_CXX_FLAGS_SANITIZE
                 CMAKE_EXE_LINKER_FLAGS_SANITIZE CMAKE_SHARED_LINKER_FLAGS_SANITIZE)

# Fuzz targets are always built as plain programs that replay their seed corpus. With clang and
# VANTEO_FUZZ=ON they are also built against libFuzzer for long runs.
option(VANTEO_FUZZ "Build libFuzzer fuzz targets (needs clang)" OFF)
if(VANTEO_FUZZ)
  # Instrument the libraries too, so libFuzzer's coverage guidance reaches the code under test.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
