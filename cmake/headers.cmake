# Each server library exports only its own folder as include path. build/include/<library>/server/<folder> is a
# link to the folder's sources, so `#include "server/<folder>/x.h"` resolves only in targets that link the library
# (directly or through a library that links it publicly). scripts/check-includes.py checks the finer rule of
# server/README.md. Tests, benchmarks and fuzzers add the repository root themselves for their support folders.
function(trovefold_export_headers target folder)
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    set(link "${root}/server/${folder}")
    if(NOT IS_SYMLINK "${link}")
        file(MAKE_DIRECTORY "${root}/server")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/server/${folder}" "${link}" SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
