# `format` rewrites every C++ file of the project with the root .clang-format;
# the `format` test fails when any file would change.
find_program(CLANG_FORMAT_EXECUTABLE NAMES clang-format clang-format-14)
if(NOT CLANG_FORMAT_EXECUTABLE)
  message(STATUS "clang-format not found: no format target and no format test")
  return()
endif()


add_custom_target(format
  COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT_EXECUTABLE} -DROOT=${CMAKE_SOURCE_DIR}
          -DMODE=fix -P ${CMAKE_SOURCE_DIR}/cmake/RunFormat.cmake
  COMMENT "clang-format over the project's sources")

if(BUILD_TESTING)
  add_test(NAME format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT_EXECUTABLE} -DROOT=${CMAKE_SOURCE_DIR}
            -DMODE=check -P ${CMAKE_SOURCE_DIR}/cmake/RunFormat.cmake)
  set_tests_properties(format PROPERTIES TIMEOUT ${TEST_TIMEOUT})
endif()
