# The request fuzzer. It needs clang and libFuzzer, so the main build configures a
# second build of the server with clang in <build>/fuzz (TOVRA_FUZZER=ON there) when
# clang++ is installed. CI replays the seed corpus as a test; bench/fuzz_request.sh
# runs it for longer.
set(_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/server/fuzz)

if(TOVRA_FUZZER)
  # Inside the clang build: every library is instrumented through CMAKE_CXX_FLAGS.
  add_executable(fuzz_request ${_fuzz_dir}/request_fuzz.cpp)
  target_link_libraries(fuzz_request PRIVATE tovra_options tovra_server)
  target_link_options(fuzz_request PRIVATE -fsanitize=fuzzer)
  return()
endif()

if(NOT TOVRA_BUILD_TESTS OR NOT TOVRA_BUILD_FUZZER OR WIN32)
  return()
endif()
find_program(TOVRA_CLANGXX NAMES clang++ clang++-14)
if(NOT TOVRA_CLANGXX)
  message(STATUS "clang++ not found: the request fuzzer is not built")
  return()
endif()

include(ExternalProject)
ExternalProject_Add(fuzz_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${TOVRA_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
    -DTOVRA_FUZZER=ON -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_BENCH=OFF -DTOVRA_BUILD_DESKTOP=OFF
    -DTOVRA_PIN_PREFIX=${TOVRA_PIN_PREFIX} -DTOVRA_SITE_API=${TOVRA_SITE_API} -DTOVRA_SITE_WEB=${TOVRA_SITE_WEB}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

enable_testing()
# Runs every seed once (no fuzzing): a crash, a sanitizer report or a broken reply fails.
add_test(NAME fuzz_request_seeds COMMAND ${CMAKE_BINARY_DIR}/fuzz/fuzz_request -runs=0 ${_fuzz_dir}/seeds)
set_tests_properties(fuzz_request_seeds PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300)
