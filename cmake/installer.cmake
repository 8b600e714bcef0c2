# The installer of the Windows program (makensis, Debian's nsis) beside the program, the
# signing of both when a certificate is given, and their tests under Wine.
find_program(MAKENSIS makensis REQUIRED)
set(TOVRA_NSI ${CMAKE_SOURCE_DIR}/cmake/installer.nsi)
# Files the installer script reads besides itself: the till's port, the running mark.
set(TOVRA_NSI_READS ${CMAKE_SOURCE_DIR}/server/server.h ${CMAKE_SOURCE_DIR}/platform/running_mark.h)

# Signing (Authenticode, with Debian's osslsigncode): given a PKCS#12 file and a file
# holding its password, qx_tovra.exe, the installer and the uninstaller inside it are
# signed. osslsigncode reads the password from its file: it is on no command line.
set(TOVRA_SIGN_PKCS12 "" CACHE FILEPATH
  "PKCS#12 file of the code-signing certificate for the Windows program and installer; empty: unsigned")
set(TOVRA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of TOVRA_SIGN_PKCS12")
# A signature without a time stamp stops counting when the certificate expires (and
# Smart App Control then refuses the installed program); with one from an RFC 3161
# authority it counts for as long as the stamp's own certificate does.
set(TOVRA_SIGN_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 time-stamping authority for the signatures (http://...); empty: no time stamp")
set(TOVRA_SIGN_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/sign-exe)
set(sign_defines)
set(sign_depends)
set(sign_stamp)
if(TOVRA_SIGN_PKCS12)
  foreach(f TOVRA_SIGN_PKCS12 TOVRA_SIGN_PASSWORD_FILE)
    if(NOT ${f} OR NOT EXISTS "${${f}}")
      message(FATAL_ERROR "Signing needs TOVRA_SIGN_PKCS12 and TOVRA_SIGN_PASSWORD_FILE: ${f} is \"${${f}}\"")
    endif()
  endforeach()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  if(TOVRA_SIGN_TIMESTAMP_URL)
    set(sign_stamp -ts ${TOVRA_SIGN_TIMESTAMP_URL})
  else()
    message(WARNING "Signing without TOVRA_SIGN_TIMESTAMP_URL: the signatures stop counting when the certificate expires")
  endif()
  add_custom_command(TARGET qx_tovra POST_BUILD
    COMMAND bash ${TOVRA_SIGN_SCRIPT} ${sign_stamp} ${TOVRA_SIGN_PKCS12} ${TOVRA_SIGN_PASSWORD_FILE}
      $<TARGET_FILE:qx_tovra>
    COMMENT "Signing qx_tovra.exe" VERBATIM)
  set(sign_defines -DSIGN_SCRIPT=${TOVRA_SIGN_SCRIPT} -DSIGN_PKCS12=${TOVRA_SIGN_PKCS12}
    -DSIGN_PASSWORD_FILE=${TOVRA_SIGN_PASSWORD_FILE})
  if(TOVRA_SIGN_TIMESTAMP_URL)
    list(APPEND sign_defines -DSIGN_TIMESTAMP_URL=${TOVRA_SIGN_TIMESTAMP_URL})
  endif()
  set(sign_depends ${TOVRA_SIGN_SCRIPT} ${TOVRA_SIGN_PKCS12})
  message(STATUS "Windows program and installer: signed with ${TOVRA_SIGN_PKCS12}")
else()
  message(STATUS "Windows program and installer: NOT signed (no TOVRA_SIGN_PKCS12 given)")
endif()

# tovra_installer(OUTFILE file VERSION v PROGRAM target [DEFINES -DNAME=value...]
#                 [DEPENDS file...]): an installer made from installer.nsi of the program
# that `target` builds.
function(tovra_installer)
  cmake_parse_arguments(PARSE_ARGV 0 I "" "OUTFILE;VERSION;PROGRAM" "DEFINES;DEPENDS")
  add_custom_command(OUTPUT ${I_OUTFILE}
    COMMAND ${MAKENSIS} -V2 -DVERSION=${I_VERSION} -DPROGRAM=$<TARGET_FILE:${I_PROGRAM}>
      -DICON=${TOVRA_ICON} -DOUTFILE=${I_OUTFILE} ${I_DEFINES} ${TOVRA_NSI}
    DEPENDS ${I_PROGRAM} ${TOVRA_NSI} ${TOVRA_NSI_READS} ${TOVRA_ICON} ${I_DEPENDS}
    COMMENT "Installer ${I_OUTFILE}" VERBATIM)
endfunction()

set(TOVRA_SETUP ${CMAKE_BINARY_DIR}/velmora-tovra-${PROJECT_VERSION}-setup.exe)
tovra_installer(OUTFILE ${TOVRA_SETUP} VERSION ${PROJECT_VERSION} PROGRAM qx_tovra
  DEFINES ${sign_defines} DEPENDS ${sign_depends})
add_custom_target(installer ALL DEPENDS ${TOVRA_SETUP})

if(TOVRA_BUILD_TESTS)
  # A stand-in for Windows' netsh.exe that records its command lines.
  add_executable(fake_netsh ${CMAKE_SOURCE_DIR}/tests/installer/wine/fake_netsh.cpp)
  target_link_libraries(fake_netsh PRIVATE tovra_options)
  target_include_directories(fake_netsh PRIVATE ${CMAKE_SOURCE_DIR})
  # "An earlier version" to upgrade from: version 1.4.0 of the installer, carrying a
  # program that holds no running mark (as releases before the mark), the harness.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/installer)
  set(old_setup ${CMAKE_BINARY_DIR}/tests/installer/velmora-tovra-1.4.0-setup.exe)
  tovra_installer(OUTFILE ${old_setup} VERSION 1.4.0 PROGRAM tovra-serve)
  add_custom_target(installer_old ALL DEPENDS ${old_setup})

  # The installer's life cycle: an upgrade, installs and uninstalls while the program
  # runs, the firewall rule, a failing netsh. The program runs on the till's port.
  add_test(NAME installer_wine COMMAND bash ${CMAKE_SOURCE_DIR}/tests/installer/silent_install.sh
    ${TOVRA_SETUP} ${old_setup} $<TARGET_FILE:fake_netsh> $<TARGET_FILE:qx_tovra>)
  set_tests_properties(installer_wine PROPERTIES TIMEOUT 600 RESOURCE_LOCK port8790)
  # Signing with a certificate made for the test: the program, the installer and the
  # uninstaller the install writes carry valid signatures.
  add_test(NAME installer_signing COMMAND bash ${CMAKE_SOURCE_DIR}/tests/installer/signing.sh
    $<TARGET_FILE:fake_netsh> $<TARGET_FILE:qx_tovra> ${TOVRA_SIGN_SCRIPT}
    ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DICON=${TOVRA_ICON} -DSIGN_SCRIPT=${TOVRA_SIGN_SCRIPT} ${TOVRA_NSI})
  set_tests_properties(installer_signing PROPERTIES TIMEOUT 300)
  # Time-stamped signatures of the program outlive its certificate.
  add_test(NAME signing_timestamp COMMAND bash ${CMAKE_SOURCE_DIR}/tests/installer/timestamp.sh
    ${TOVRA_SIGN_SCRIPT} $<TARGET_FILE:qx_tovra>)
  set_tests_properties(signing_timestamp PROPERTIES TIMEOUT 120)
endif()
