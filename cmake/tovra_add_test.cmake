# tovra_add_test(NAME <program> SOURCES <file>... [LIBS <target>...] [ENV <VAR=value>...]
#                [DEFINITIONS <NAME=value>...] [DEPENDS <target>...] [TIMEOUT <seconds>]
#                [RESOURCE_LOCK <name>])
#
# One GoogleTest program whose tests CTest discovers. Every test program gets the shared
# options (tovra_options), gtest_main, TOVRA_SOURCE_DIR / TOVRA_BINARY_DIR and runs with
# TZ=UTC; ENV adds variables (a desktop test passes QT_QPA_PLATFORM=offscreen), LIBS what
# the program links besides (tovra_test_support, Qt6::Test, ...). Tests of programs that
# name the same RESOURCE_LOCK never run at the same time (the till's fixed port, say).
function(tovra_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;ENV;DEFINITIONS;DEPENDS")
  if(NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "tovra_add_test needs NAME and SOURCES")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tovra_options ${T_LIBS} GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVRA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ${T_DEFINITIONS})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(env TZ=UTC ${T_ENV})
  if(CMAKE_CROSSCOMPILING)
    # Windows programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), where every
    # process start is slow: each program is one test instead of one per test case.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 900)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    if(T_RESOURCE_LOCK)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    return()
  endif()
  # Each test carries its program's name as a label, so a run can pick whole programs
  # (ctest -L '^test_server$'), as the sanitizer builds do.
  set(props LABELS ${T_NAME})
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  list(PREPEND props PROPERTIES)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 ${props})
  # The environment is set by a file CTest reads after the discovered tests, because
  # gtest_discover_tests splits a property value of several variables into pieces.
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_env.cmake)
  file(WRITE ${env_file} "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()
