# Warnings for our own targets only; third-party headers are included as system headers.
function(quillmark_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                         -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local)
  endif()
  if(QUILLMARK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC's flow analysis under the sanitizers reports maybe-uninitialized values that are not
  # (std::regex and std::function members, for one); the release build keeps the warning.
  if(QUILLMARK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# The fuzz build instruments every object for libFuzzer's coverage; only the fuzz targets
# link libFuzzer's main. FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION (libFuzzer's convention)
# scales the decoded-size limits down, so that an input reaching a limit costs milliseconds.
if(QUILLMARK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()
if(QUILLMARK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
