# The request fuzzer: built with clang and libFuzzer when they are installed. CI replays
# its seed corpus as a test; bench/fuzz_request.sh runs it for longer.
find_program(TOVRA_CLANGXX NAMES clang++ clang++-14)
if(NOT TOVRA_CLANGXX)
  message(STATUS "clang++ not found: the request fuzzer is not built")
  return()
endif()

set(_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/server/fuzz)
set(_fuzz_bin ${CMAKE_BINARY_DIR}/fuzz_request)
file(GLOB _fuzz_server_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/*.cpp ${CMAKE_SOURCE_DIR}/server/*.h)
add_custom_command(
  OUTPUT ${_fuzz_bin}
  COMMAND ${TOVRA_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}
          -DTOVRA_PIN_PREFIX="${TOVRA_PIN_PREFIX}" -DTOVRA_SITE_API="${TOVRA_SITE_API}"
          -DTOVRA_SITE_WEB="${TOVRA_SITE_WEB}" -DTOVRA_VERSION="${PROJECT_VERSION}"
          ${_fuzz_dir}/request_fuzz.cpp ${CMAKE_SOURCE_DIR}/server/http.cpp ${CMAKE_SOURCE_DIR}/server/routes.cpp
          $<TARGET_FILE:tovra_core> $<TARGET_LINKER_FILE:SQLiteCpp> ${SQLite3_LIBRARIES}
          ${OPENSSL_CRYPTO_LIBRARY} ${ZLIB_LIBRARIES} -lpthread -ldl
          -o ${_fuzz_bin}
  DEPENDS ${_fuzz_dir}/request_fuzz.cpp ${_fuzz_server_src} tovra_core
  COMMENT "Building the request fuzzer with clang and libFuzzer"
  VERBATIM)
add_custom_target(fuzz_request ALL DEPENDS ${_fuzz_bin})

enable_testing()
# Runs every seed once (no fuzzing): a crash, a leak or a broken reply fails the test.
add_test(NAME fuzz_request_seeds COMMAND ${_fuzz_bin} -runs=0 ${_fuzz_dir}/seeds)
set_tests_properties(fuzz_request_seeds PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300)
