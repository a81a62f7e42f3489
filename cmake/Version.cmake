# Version functions generated at configure time from the project version and `git describe`.
execute_process(COMMAND git describe --tags --always --dirty
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE QLX_GIT_DESCRIBE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git rev-parse --abbrev-ref HEAD
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE QLX_GIT_BRANCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QLX_GIT_DESCRIBE)
    set(QLX_GIT_DESCRIBE "unknown")
endif()
if(NOT QLX_GIT_BRANCH OR QLX_GIT_BRANCH STREQUAL "HEAD")
    set(QLX_GIT_BRANCH "unknown")
endif()
set(QLX_VERSION_STRING "${PROJECT_VERSION}-${QLX_GIT_DESCRIBE}")
configure_file(${CMAKE_SOURCE_DIR}/src/qlx-version.cpp.in ${CMAKE_BINARY_DIR}/generated/qlx-version.cpp @ONLY)
